/*
 * Keeps a locked table of callables and dispatches calls to them by exact match of class path,
 * method and signature. Registration fills the table, and callStatic looks an entry up and runs it
 * on the calling thread.
 */
#include "JavaBridge.h"

JavaBridge* JavaBridge::getInstance() {
    static JavaBridge instance;
    return &instance;
}

void JavaBridge::registerMethod(const std::string& classPath, const std::string& method,
                                const std::string& signature, JavaMethod fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Registering the same three strings again replaces the callable; another signature makes a
    // separate entry, as for overloads.
    m_methods[Key{classPath, method, signature}] = std::move(fn);
}

void JavaBridge::unregisterMethod(const std::string& classPath, const std::string& method,
                                  const std::string& signature) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_methods.erase(Key{classPath, method, signature});
}

void JavaBridge::unregisterAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_methods.clear();
}

bool JavaBridge::hasMethod(const std::string& classPath, const std::string& method,
                           const std::string& signature) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_methods.count(Key{classPath, method, signature}) != 0;
}

std::optional<JavaValue> JavaBridge::callStatic(const std::string& classPath, const std::string& method,
                                                const std::string& signature, const JavaArgs& args) {
    // The copy keeps the callable alive if another thread unregisters it before or during the
    // call.
    JavaMethod fn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_methods.find(Key{classPath, method, signature});
        if (it == m_methods.end()) {
            return std::nullopt;
        }
        fn = it->second;
    }
    // A void method yields a filled optional holding monostate, which differs from the nullopt of
    // an unregistered method.
    return fn(args);
}
