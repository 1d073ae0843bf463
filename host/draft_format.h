#pragma once

#include "embedding/json.h"

#include <QByteArray>
#include <QString>

namespace corvalix::host {

// The sealed draft record: 0x01 | 12-byte nonce | ciphertext | 16-byte tag, AES-256-GCM, with the
// record label followed by the scope as associated data.
inline constexpr char kDraftRecordLabel[] = "corvalix-linux-draft-v1:";
static_assert(sizeof kDraftRecordLabel - 1 == 24);
inline constexpr char kDraftFormat = 0x01;
inline constexpr qsizetype kDraftMaxBytes = 2 * 1024 * 1024;
inline constexpr qsizetype kRecoveryKeyBytes = 32;

struct DraftArgument {
    QByteArray scope;  // 64 lower-case hex digits, ASCII
    QByteArray data;   // a view of the argument's bytes: valid while the argument is
};

// The argument checks of "sealDraft" and "openDraft", in their order; SecurityFailure::invalid on the
// first that fails.
DraftArgument parseDraftArgument(const Json& argument);

QByteArray sealRecord(const QByteArray& key, const QByteArray& scope, const QByteArray& plaintext);
// The same record, in the buffer a channel binary value holds (no copy on the way back).
Json::binary_t::container_type sealedBytes(const QByteArray& key, const QByteArray& scope, const QByteArray& plaintext);
// The same record made from the plaintext `buffer` holds, in that buffer: no second buffer for a record
// of up to 2 MiB, and the plaintext is overwritten. The buffer is wiped when sealing fails.
Json::binary_t::container_type sealInPlace(const QByteArray& key, const QByteArray& scope,
                                           Json::binary_t::container_type buffer);
// Throws SecurityFailure::invalid for a bad format byte, SecurityFailure::security when it does not open.
QByteArray openRecord(const QByteArray& key, const QByteArray& scope, const QByteArray& record);

}  // namespace corvalix::host
