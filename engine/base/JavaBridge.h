// The bridge to the host app: static methods found by class path, method name and JNI-style
// signature at every call. The desktop app registers its host here, tests a recording host.
// A call to a method that nobody registered finds nothing, and the caller decides what that means.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

// One argument or result of a host method: none (void or a null reference), a boolean, an
// integer or a text.
using JavaValue = std::variant<std::monostate, bool, int, std::string>;
using JavaArgs = std::vector<JavaValue>;
using JavaMethod = std::function<JavaValue(const JavaArgs&)>;

class JavaBridge {
public:
    static JavaBridge* getInstance();

    void registerMethod(const std::string& classPath, const std::string& method, const std::string& signature,
                        JavaMethod fn);
    void unregisterMethod(const std::string& classPath, const std::string& method,
                          const std::string& signature);
    void unregisterAll();

    [[nodiscard]] bool hasMethod(const std::string& classPath, const std::string& method,
                                 const std::string& signature) const;

    // Calls the method; none when it is not registered. The method runs outside the bridge's lock,
    // so it may call the bridge itself.
    std::optional<JavaValue> callStatic(const std::string& classPath, const std::string& method,
                                        const std::string& signature, const JavaArgs& args = {});

private:
    JavaBridge() = default;
    using Key = std::tuple<std::string, std::string, std::string>;

    mutable std::mutex m_mutex; // guards m_methods
    std::map<Key, JavaMethod> m_methods;
};
