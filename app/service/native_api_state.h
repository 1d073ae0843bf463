#pragma once

#include "native_api.h"

#include <QSslConfiguration>

namespace corvalix {

namespace detail {

// Shared by every call in flight, so a call that outlives its NativeApi never touches freed memory.
struct NativeApiState {
    QUrl origin;
    QString originText;  // scheme://host[:port], no trailing "/"
    NativeApiOptions options;
    MethodChannel security;
    QSslConfiguration tls;
    std::optional<QString> token;
};

using StatePtr = std::shared_ptr<NativeApiState>;

QCoro::Task<Json> callService(StatePtr state, QString path, CallOptions options);
QCoro::Task<bool> launchUrl(StatePtr state, QString url);

}  // namespace detail

}  // namespace corvalix
