#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

// The wait a "Retry-After:" header line asks for, in whole seconds from
// `now`: its delay-seconds ("120"), or the time to its HTTP date ("Fri, 31
// Dec 1999 23:59:59 GMT"; a date already past gives 0). nullopt for any
// other line and for a value that is neither.
std::optional<std::int64_t> RetryAfterSeconds(std::string_view line, std::time_t now);
