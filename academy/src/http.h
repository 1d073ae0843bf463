#pragma once

#include "json.h"

#include <httplib.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace academy {

// Thrown by route handlers; answered as {"error", "code"} with the status.
struct HttpError {
    int status;
    std::string error, code;
};

void sendJson(httplib::Response& res, int status, const Json& body);
void sendError(httplib::Response& res, int status, std::string_view error, std::string_view code);
void sendHtml(httplib::Response& res, int status, const std::string& html);

// The request body as a JSON object, or HttpError 400.
Json jsonObjectBody(const httplib::Request& req);

std::string escapeHtml(std::string_view text);
std::string urlEncode(std::string_view text);
// application/x-www-form-urlencoded (also query strings); absent when malformed.
std::optional<std::multimap<std::string, std::string>> parseForm(std::string_view text);
// The query part of a raw request target.
std::string_view queryOf(std::string_view target);

}  // namespace academy
