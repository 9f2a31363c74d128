/*
 * Saves a variable's value on construction and restores or unsets it on destruction; the time zone
 * guard does this for TZ.
 */
#include "environment_guard.h"

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <utility>

EnvironmentGuard::EnvironmentGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* before = std::getenv(name_.c_str())) before_ = before;
  Set(value);
}

EnvironmentGuard::~EnvironmentGuard() { Set(before_); }

void EnvironmentGuard::Set(const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TimeZoneGuard::TimeZoneGuard(const std::string& zone) {
  zone_.emplace("TZ", zone);
  ::tzset();
}

TimeZoneGuard::~TimeZoneGuard() {
  // Destroys the inner guard by hand, since as a member it would restore TZ only after tzset had
  // read it.
  zone_.reset();
  ::tzset();
}
