/*
 * Answers handle and environment lookups from the values a test has put in the members, and logs
 * each variable name asked for.
 */
#include "fakes/fake_process.h"

namespace fakes {

platform::Handle FakeProcess::get_standard_handle(platform::StandardStream stream) {
  switch (stream) {
    case platform::StandardStream::input:
      return input_handle;
    case platform::StandardStream::output:
      return output;
    case platform::StandardStream::error:
      return error_handle;
  }
  return platform::invalid_handle;
}

std::string FakeProcess::environment_variable(const char* name) {
  // Logged before the lookup, so a name that is not set shows up too.
  environment_reads.emplace_back(name);
  const auto found = environment.find(name);
  return found != environment.end() ? found->second : std::string();
}

}  // namespace fakes
