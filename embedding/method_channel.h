#pragma once

#include "json.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <qcoro/qcorotask.h>

namespace corvalix {

struct MethodCall {
    std::string method;
    Json arguments;
};

struct MethodResponse {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    Json result;
    std::string code;
    std::string message;
    Json details;

    static MethodResponse success(Json value) { return {Kind::Success, std::move(value), {}, {}, nullptr}; }
    static MethodResponse error(std::string code, std::string message, Json details = nullptr) {
        return {Kind::Error, nullptr, std::move(code), std::move(message), std::move(details)};
    }
    static MethodResponse notImplemented() { return {}; }
};

// The answer to one call. Copies share one state: the first answer wins and every later one is a bug
// (reported in debug builds, ignored otherwise). A call whose last copy goes away unanswered is
// reported too and answered with "reply_dropped" so the caller never waits forever.
class Reply {
public:
    using Deliver = std::function<void(MethodResponse)>;
    explicit Reply(Deliver deliver, std::string method = {});

    void success(Json value = nullptr) const;
    void error(std::string code, std::string message, Json details = nullptr) const;
    void notImplemented() const;
    bool answered() const;

private:
    struct State;
    void answer(MethodResponse response) const;
    std::shared_ptr<State> m_state;
};

// A handler may take byte arguments it consumes (moving them out of the call), so a large record can
// be answered in its own buffer; what it leaves is wiped once it returns.
using MethodCallHandler = std::function<void(MethodCall&, Reply)>;

// The in-process message connection between host and App. Calls and answers are delivered from the
// event loop (never re-entrantly inside the caller's statement), always on the thread that owns it.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    explicit BinaryMessenger(QObject* parent = nullptr);
    ~BinaryMessenger() override;

    void setMethodCallHandler(const std::string& channel, MethodCallHandler handler);
    bool hasHandler(const std::string& channel) const;
    void send(const std::string& channel, MethodCall call, Reply::Deliver onResponse);

private:
    std::unordered_map<std::string, std::shared_ptr<MethodCallHandler>> m_handlers;
};

// An error answer from the other side of a channel.
class ChannelError : public std::runtime_error {
public:
    ChannelError(std::string code, std::string message, Json details = nullptr);
    const std::string& code() const { return m_code; }
    const std::string& message() const { return m_message; }
    const Json& details() const { return m_details; }

private:
    std::string m_code;
    std::string m_message;
    Json m_details;
};

// The other side has no such method, or no handler at all on that channel.
class MissingPlatformMethod : public std::runtime_error {
public:
    explicit MissingPlatformMethod(const std::string& method);
};

class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, std::string name);

    const std::string& name() const { return m_name; }
    BinaryMessenger* messenger() const { return m_messenger; }

    // Host side.
    void setMethodCallHandler(MethodCallHandler handler) const;

    // App side: the result, or ChannelError / MissingPlatformMethod.
    QCoro::Task<Json> invoke(std::string method, Json arguments = nullptr) const;
    // Callback form, for code that is not a coroutine.
    void invokeMethod(std::string method, Json arguments, Reply::Deliver onResponse) const;

private:
    QPointer<BinaryMessenger> m_messenger;
    std::string m_name;
};

}  // namespace corvalix
