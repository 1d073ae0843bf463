/*
 * Carries method calls between host and App over one in-process messenger.
 * MethodChannel::invokeMethod hands a call to BinaryMessenger::send, which queues it on the event
 * loop, looks up the channel's handler and gives it a Reply. The Reply's answer is queued again
 * before the caller's callback runs. Every copy of a Reply shares one state: only the first answer
 * is delivered, and a call left unanswered is answered with "reply_dropped". MethodChannel::invoke
 * wraps the callback form in a coroutine that returns the result or throws ChannelError or
 * MissingPlatformMethod.
 */
#include "method_channel.h"

#include <cstring>

#include "diagnostics.h"

#include <QMetaObject>
#include <QtGlobal>

#include <qcoro/qcorosignal.h>

namespace corvalix {

// Owned through a shared_ptr by every copy of one Reply, so the destructor runs when the last copy
// goes.
struct Reply::State {
    Deliver deliver;
    std::string method;
    bool answered = false;

    // After an answer, deliver has already been moved out, so only an unanswered call reaches the
    // fallback delivery.
    ~State() {
        if (answered) return;
        qCWarning(corvalixDiagnostics, "a reply to \"%s\" was dropped unanswered", method.c_str());
        if (deliver) deliver(MethodResponse::error("reply_dropped", "The call was not answered."));
    }
};

Reply::Reply(Deliver deliver, std::string method) : m_state(std::make_shared<State>()) {
    m_state->deliver = std::move(deliver);
    m_state->method = std::move(method);
}

void Reply::answer(MethodResponse response) const {
    if (m_state->answered) {
        qCWarning(corvalixDiagnostics, "\"%s\" was answered twice; the second answer is ignored",
                  m_state->method.c_str());
        return;
    }
    // Marked before delivering, so an answer given from inside deliver is reported and ignored
    // instead of delivered twice.
    m_state->answered = true;
    auto deliver = std::move(m_state->deliver);
    // A moved-from std::function is in an unspecified state; clearing it explicitly releases the
    // captured callback.
    m_state->deliver = nullptr;
    if (deliver) deliver(std::move(response));
}

void Reply::success(Json value) const { answer(MethodResponse::success(std::move(value))); }

void Reply::error(std::string code, std::string message, Json details) const {
    answer(MethodResponse::error(std::move(code), std::move(message), std::move(details)));
}

void Reply::notImplemented() const { answer(MethodResponse::notImplemented()); }

bool Reply::answered() const { return m_state->answered; }

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}
BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::setMethodCallHandler(const std::string& channel, MethodCallHandler handler) {
    // A null handler removes the channel, so hasHandler reports only channels with a callable
    // handler.
    if (handler)
        m_handlers[channel] = std::make_shared<MethodCallHandler>(std::move(handler));
    else
        m_handlers.erase(channel);
}

bool BinaryMessenger::hasHandler(const std::string& channel) const { return m_handlers.contains(channel); }

namespace {

// Byte arguments may be protected content (sealed drafts, recording parts). A handler reads them
// during its call and copies what it keeps, so the message's own copy is overwritten afterwards.
void wipeBinaries(Json& value) {
    if (value.is_binary()) {
        auto& bytes = value.get_binary();
        // explicit_bzero is not dropped as a dead store the way a plain memset before release can
        // be.
        if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    } else if (value.is_object() || value.is_array()) {
        for (auto& item : value) wipeBinaries(item);
    }
}

}  // namespace

void BinaryMessenger::send(const std::string& channel, MethodCall call, Reply::Deliver onResponse) {
    // Answers reach the caller from the event loop, and only while the messenger exists.
    QPointer<BinaryMessenger> self(this);
    // The QPointer drops answers that arrive after the messenger is destroyed, and a missing
    // callback makes answering a no-op.
    auto deliverLater = [self, onResponse = std::move(onResponse)](MethodResponse response) {
        if (!self || !onResponse) return;
        // Queued with the messenger as context, so the caller's callback never runs inside the
        // handler, and the call is discarded if the messenger goes first.
        QMetaObject::invokeMethod(
            self.data(),
            [onResponse, response = std::move(response)]() mutable { onResponse(std::move(response)); },
            Qt::QueuedConnection);
    };
    // The handler also runs in a later event-loop turn, never inside the caller's send.
    QMetaObject::invokeMethod(
        this,
        [this, channel, call = std::move(call), deliverLater = std::move(deliverLater)]() mutable {
            const auto found = m_handlers.find(channel);
            if (found == m_handlers.end()) {
                // invoke turns this answer into MissingPlatformMethod.
                deliverLater(MethodResponse::notImplemented());
                return;
            }
            // Hold the handler so it survives being replaced from inside itself.
            const auto handler = found->second;
            // If the handler keeps no copy and never answers, this Reply's destruction at the end
            // of the lambda sends "reply_dropped".
            Reply reply(std::move(deliverLater), call.method);
            (*handler)(call, reply);
            // Bytes the handler moved out are no longer in the call, so only what it left is
            // wiped.
            wipeBinaries(call.arguments);
        },
        Qt::QueuedConnection);
}

ChannelError::ChannelError(std::string code, std::string message, Json details)
    : std::runtime_error(message),
      m_code(std::move(code)),
      m_message(std::move(message)),
      m_details(std::move(details)) {}

MissingPlatformMethod::MissingPlatformMethod(const std::string& method)
    : std::runtime_error("No platform implementation for " + method) {}

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name)
    : m_messenger(messenger), m_name(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    if (m_messenger) m_messenger->setMethodCallHandler(m_name, std::move(handler));
}

void MethodChannel::invokeMethod(std::string method, Json arguments, Reply::Deliver onResponse) const {
    // Without a messenger the callback runs at once, inside this call, unlike the queued path.
    if (!m_messenger) {
        if (onResponse) onResponse(MethodResponse::notImplemented());
        return;
    }
    m_messenger->send(m_name, MethodCall{std::move(method), std::move(arguments)}, std::move(onResponse));
}

namespace {

// Holds one answer for a suspended invoke; done covers an answer that arrived before the await
// began.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    bool done = false;
    MethodResponse response;
    void finish(MethodResponse r) {
        response = std::move(r);
        done = true;
        emit finished();
    }
signals:
    void finished();
};

}  // namespace

QCoro::Task<Json> MethodChannel::invoke(std::string method, Json arguments) const {
    // The callback holds only a weak_ptr, so an answer arriving after the coroutine is destroyed
    // is discarded.
    auto pending = std::make_shared<PendingAnswer>();
    // Kept before the move, for the MissingPlatformMethod message.
    const std::string name = method;
    invokeMethod(std::move(method), std::move(arguments),
                 [weak = std::weak_ptr<PendingAnswer>(pending)](MethodResponse response) {
                     if (auto p = weak.lock()) p->finish(std::move(response));
                 });
    // When there is no messenger the answer was already given synchronously, and waiting for
    // finished would never resume.
    if (!pending->done) co_await qCoro(pending.get(), &PendingAnswer::finished);
    auto& response = pending->response;
    switch (response.kind) {
    case MethodResponse::Kind::Success:
        co_return std::move(response.result);
    case MethodResponse::Kind::Error:
        throw ChannelError(std::move(response.code), std::move(response.message), std::move(response.details));
    // Falls through to the throw below, as does any value outside the three kinds.
    case MethodResponse::Kind::NotImplemented:
        break;
    }
    throw MissingPlatformMethod(name);
}

}  // namespace corvalix

#include "method_channel.moc"
