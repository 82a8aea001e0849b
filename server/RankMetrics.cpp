/*
 * Keeps the service's counts in atomics that are bumped where things happen and read only when the
 * page is rendered. The updates are relaxed because no counter guards other data, so a page
 * rendered under load is not one consistent snapshot: a request may show in one line and not yet
 * in another. Array positions tie the parts together, as the enums and commandIndex() give the
 * index under which render() finds the label.
 */
#include "RankMetrics.h"

#include "DBTFrame.h"

#include <cstdio>

namespace rankd {
namespace {
// Indexed by what commandIndex() returns, so the order here and the numbers there must change
// together.
const char* const kCommandNames[RankMetrics::kCommands] = {"register", "rename", "upload", "ranking", "other"};
const char* const kListenerNames[kListeners] = {"tcp", "websocket"};
// In the order of the Refusal enum. A new reason needs its word at the same position and a larger
// kRefusalKinds.
const char* const kRefusalNames[kRefusalKinds] = {
    "cap",           "per_address", "first_byte",  "deadline", "closed", "length",    "request", "budget",
    "store_timeout", "store_queue", "undelivered", "evicted",  "origin", "handshake", "proxy",   "tables"};

// %g drops trailing zeros, so the bounds print as 0.00025 and 5, where std::to_string would give
// 0.000250 and 5.000000.
std::string number(double v) {
    char b[32];
    std::snprintf(b, sizeof(b), "%g", v);
    return b;
}
} // namespace

const char* refusalName(Refusal r) {
    return kRefusalNames[static_cast<size_t>(r)];
}

int RankMetrics::commandIndex(uint32_t cmdId) {
    using namespace DBT_CLIENT_LIB;
    switch (cmdId) {
    case CMD_CREATE_USER:
        return 0;
    case CMD_MODIFY_USER_NAME:
        return 1;
    case CMD_SET_MISSION_POINTS:
        return 2;
    case CMD_SEARCH_MY_POSITION:
        return 3;
    default:
        return 4;
    }
}

void RankMetrics::Histogram::add(int64_t micros) {
    const double seconds = static_cast<double>(micros) / 1e6;
    for (size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i]) {
            counts[i].fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    count.fetch_add(1, std::memory_order_relaxed);
    // A negative time adds nothing to the sum, because the cast to unsigned would turn it into a
    // huge number.
    sumMicros.fetch_add(static_cast<uint64_t>(micros > 0 ? micros : 0), std::memory_order_relaxed);
}

void RankMetrics::Histogram::render(std::string& out, const std::string& name, const std::string& labels) const {
    const std::string sep = labels.empty() ? "" : ",";
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kBuckets.size(); ++i) {
        // The format wants each bucket to include the smaller ones, while add() fills just one.
        // Stored counts of 2, 0 and 3 are therefore written as 2, 2 and 5.
        cumulative += counts[i].load(std::memory_order_relaxed);
        out += name + "_bucket{" + labels + sep + "le=\"" + number(kBuckets[i]) + "\"} " +
               std::to_string(cumulative) + "\n";
    }
    // Read once, so that the +Inf bucket and the _count line agree even while other threads add
    // samples.
    const uint64_t total = count.load(std::memory_order_relaxed);
    out += name + "_bucket{" + labels + sep + "le=\"+Inf\"} " + std::to_string(total) + "\n";
    const std::string braces = labels.empty() ? "" : "{" + labels + "}";
    out += name + "_sum" + braces + " " + number(static_cast<double>(sumMicros.load()) / 1e6) + "\n";
    out += name + "_count" + braces + " " + std::to_string(total) + "\n";
}

// The command must be an index from commandIndex(), as it is not checked here. Slot 0 is served
// and slot 1 refused, as render() reads them.
void RankMetrics::request(int command, bool served, int64_t micros) {
    m_requests[static_cast<size_t>(command)][served ? 0 : 1].fetch_add(1, std::memory_order_relaxed);
    m_latency[static_cast<size_t>(command)].add(micros);
}

// One count only grows and the other follows the open connections, so each call needs one later
// connectionClosed() with the same listener.
void RankMetrics::connectionOpened(Listener l) {
    m_opened[static_cast<size_t>(l)].fetch_add(1, std::memory_order_relaxed);
    m_open[static_cast<size_t>(l)].fetch_add(1, std::memory_order_relaxed);
}

void RankMetrics::connectionClosed(Listener l) {
    m_open[static_cast<size_t>(l)].fetch_sub(1, std::memory_order_relaxed);
}

std::string RankMetrics::render(const std::function<void(std::string&)>& gauges) const {
    std::string out;
    out += "# HELP rankd_requests_total Requests answered or refused, by command.\n"
           "# TYPE rankd_requests_total counter\n";
    for (int c = 0; c < kCommands; ++c) {
        for (int s = 0; s < 2; ++s) {
            out += std::string("rankd_requests_total{command=\"") + kCommandNames[c] + "\",outcome=\"" +
                   (s == 0 ? "served" : "refused") + "\"} " + std::to_string(m_requests[c][s].load()) + "\n";
        }
    }
    out += "# HELP rankd_refusals_total Refused connections and requests, by reason.\n"
           "# TYPE rankd_refusals_total counter\n";
    for (int r = 0; r < kRefusalKinds; ++r) {
        out += std::string("rankd_refusals_total{reason=\"") + kRefusalNames[r] + "\"} " +
               std::to_string(m_refusals[r].load()) + "\n";
    }
    out += "# HELP rankd_tables_created_total Score tables made by uploads.\n"
           "# TYPE rankd_tables_created_total counter\n"
           "rankd_tables_created_total " +
           std::to_string(m_tablesCreated.load()) + "\n";
    out += "# HELP rankd_connections_total Connections accepted, by listener.\n"
           "# TYPE rankd_connections_total counter\n";
    for (int l = 0; l < kListeners; ++l) {
        out += std::string("rankd_connections_total{listener=\"") + kListenerNames[l] + "\"} " +
               std::to_string(m_opened[l].load()) + "\n";
    }
    out += "# HELP rankd_connections_open Connections open now, by listener.\n"
           "# TYPE rankd_connections_open gauge\n";
    for (int l = 0; l < kListeners; ++l) {
        out += std::string("rankd_connections_open{listener=\"") + kListenerNames[l] + "\"} " +
               std::to_string(m_open[l].load()) + "\n";
    }
    out += "# HELP rankd_request_seconds Time from connection (or message) to answer, by command.\n"
           "# TYPE rankd_request_seconds histogram\n";
    for (int c = 0; c < kCommands; ++c) {
        m_latency[c].render(out, "rankd_request_seconds", std::string("command=\"") + kCommandNames[c] + "\"");
    }
    out += "# HELP rankd_store_seconds Time of one request's store calls on a store thread.\n"
           "# TYPE rankd_store_seconds histogram\n";
    m_store.render(out, "rankd_store_seconds", "");
    // Calling an empty std::function would throw, so a caller without gauges may pass one. The
    // added text ends the page and must bring its own line ends.
    if (gauges) {
        gauges(out);
    }
    return out;
}

} // namespace rankd
