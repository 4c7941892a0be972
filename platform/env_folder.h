// Folders that tests and unusual installations move through a variable of the environment.
#pragma once

#include <cstdlib>
#include <string>

namespace platform {

// The value of the environment variable var, or fallback when it is unset or empty.
inline std::string EnvFolder(const char* var, const char* fallback) {
  const char* env = std::getenv(var);
  return env && *env ? env : fallback;
}

}  // namespace platform
