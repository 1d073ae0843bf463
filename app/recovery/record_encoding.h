#pragma once

#include "embedding/json.h"

#include <QByteArray>

namespace corvalix::app {

// The compact JSON text of `value`, byte for byte what value.dump() gives. Strings that need no
// escaping (the usual answer text) are checked word by word and copied as they are instead of going
// through the general serializer one byte at a time. Invalid UTF-8 throws nlohmann's type_error, as
// dump() does.
QByteArray compactJson(const Json& value);

// The bytes of record.dump() after record["scope"] = scope, without copying the record: the scope
// takes the place of an existing "scope" member or is added last. Written straight into the buffer a
// channel binary value holds. std::invalid_argument unless the record is an object.
Json::binary_t::container_type compactRecord(const Json& record, const std::string& scope);
// The same into `out`, replacing what it held and keeping its capacity, with `headroom` bytes of
// capacity to spare after the text.
void compactRecordInto(Json::binary_t::container_type& out, const Json& record, const std::string& scope,
                       size_t headroom = 0);

}  // namespace corvalix::app
