// An environment variable that a test sets or clears for a while. The value it had before, or its
// absence, comes back when the guard goes, on every path out of the test (an assertion that fails
// and returns early included), so that the tests after it in the same program start from the
// environment the program was started with.
#pragma once
#include <optional>
#include <string>

class EnvironmentGuard {
 public:
  // Sets `name` to `value`, or clears it when there is no value (std::nullopt).
  EnvironmentGuard(std::string name, const std::optional<std::string>& value);
  ~EnvironmentGuard();
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  // Sets or clears it again while the guard lives; what it was before the guard still comes back.
  void Set(const std::optional<std::string>& value);

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// The process's local time zone (TZ) for a while. The C library reads TZ again only when told
// (tzset): it is told when the zone is set and again when the old one is back.
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const std::string& zone);
  ~TimeZoneGuard();
  TimeZoneGuard(const TimeZoneGuard&) = delete;
  TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

 private:
  std::optional<EnvironmentGuard> zone_;
};
