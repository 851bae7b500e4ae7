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

}  // namespace fakes
