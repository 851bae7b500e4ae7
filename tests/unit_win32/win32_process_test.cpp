/*
 * Tests the Win32 process and input code with made-up input: key records built by hand, control
 * events forwarded by direct calls, and event objects in the slots of the standard handles. Much
 * of what the code touches belongs to the whole process or thread, such as those slots, the
 * control handler and the count of COM initialisations, so the tests that change it also put it
 * back. Ending the process is tried in a child process. The last test checks that the platform
 * object is made of these backend classes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_sockets.h"

// After the backend headers, which bring in Winsock before windows.h.
#include <objbase.h>

#include "input_records.h"

namespace {

using platform::InputEvent;
using platform::StandardStream;
using platform::win32::UniqueHandle;
using win32_tests::key_record;

// Only the type is set and the rest stays zero, which is enough for records that are to convert to
// an empty event.
INPUT_RECORD other_record(WORD type) {
  INPUT_RECORD record{};
  record.EventType = type;
  return record;
}

TEST(Win32InputRecords, ConvertToInputEvents) {
  struct Case {
    const char* what;
    INPUT_RECORD record;
    InputEvent event;
  };
  using Type = InputEvent::Type;
  // The cases cover the narrowing to the event's smaller fields: scan code 0x1E1 keeps its low
  // byte 0xE1, and control state 0x1008A keeps its low 16 bits, 0x008A. Where char is signed,
  // '\xE9' is -23 and must still arrive as 0xE9. Records that are no key events give the default
  // event.
  const Case cases[] = {
      {"letter pressed", key_record(true, 'a', 0x1E, 0), {Type::key, true, 'a', 0x1E, 0}},
      {"letter released", key_record(false, 'a', 0x1E, 0), {Type::key, false, 'a', 0x1E, 0}},
      {"upper code page byte",
       key_record(true, '\xE9', 0x1A, 0x10),
       {Type::key, true, 0xE9, 0x1A, 0x10}},
      {"arrow key without a character",
       key_record(true, 0, 0x48, 0x100),
       {Type::key, true, 0, 0x48, 0x100}},
      {"scan code above 8 bits", key_record(true, 0, 0x1E1, 0), {Type::key, true, 0, 0xE1, 0}},
      {"control state above 16 bits",
       key_record(true, 'q', 0x10, 0x1008A),
       {Type::key, true, 'q', 0x10, 0x008A}},
      {"mouse", other_record(MOUSE_EVENT), {}},
      {"buffer size", other_record(WINDOW_BUFFER_SIZE_EVENT), {}},
      {"menu", other_record(MENU_EVENT), {}},
      {"focus", other_record(FOCUS_EVENT), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InputEvent event = platform::win32::to_input_event(c.record);
    EXPECT_EQ(event.type, c.event.type);
    EXPECT_EQ(event.key_down, c.event.key_down);
    EXPECT_EQ(event.character, c.event.character);
    EXPECT_EQ(event.scan_code, c.event.scan_code);
    EXPECT_EQ(event.control_state, c.event.control_state);
  }
}

TEST(Win32Keys, WaitRefusesHandlesThatCanNeverSignal) {
  // A failed open gives the value that also names the current process, whose
  // handle would be waited on for ever.
  platform::win32::Win32Keys keys;
  EXPECT_FALSE(keys.wait_event(platform::invalid_handle));
  // Zero is what GetStdHandle returns when the process has no such handle.
  EXPECT_FALSE(keys.wait_event(0));
}

// Global because the handler is a plain function, which has no other place to leave what it saw.
std::vector<std::uint32_t> seen_events;

bool handles_first_three(std::uint32_t event) {
  seen_events.push_back(event);
  return event <= 2;
}

TEST(Win32ControlHandler, ForwardsEventsAndAnswers) {
  platform::win32::Win32Process process;
  // The vector outlives the test, so a repeated run would otherwise find the events of the run
  // before.
  seen_events.clear();
  process.set_control_handler(handles_first_three);
  const BOOL expected[] = {TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE};
  for (DWORD event = 0; event < 7; ++event) {
    SCOPED_TRACE(event);
    // Called directly on the test's thread, so the vector needs no lock; Windows itself would call
    // a control handler on a thread of its own.
    EXPECT_EQ(platform::win32::forward_control_event(event), expected[event]);
  }
  // Events that the handler turned down must have reached it as well.
  EXPECT_EQ(seen_events, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));

  // Without a handler the answer is FALSE, which tells Windows to go on to the next one. It also
  // leaves no test function registered for later tests.
  process.set_control_handler(nullptr);
  EXPECT_EQ(platform::win32::forward_control_event(0), FALSE);
}

// Puts the process's standard handles back however the test ends.
class SavedStandardHandles {
 public:
  // Takes the handles as they are now, so the object must be made before the first SetStdHandle of
  // a test.
  SavedStandardHandles() {
    for (int i = 0; i < 3; ++i) saved_[i] = GetStdHandle(ids[i]);
  }
  SavedStandardHandles(const SavedStandardHandles&) = delete;
  SavedStandardHandles& operator=(const SavedStandardHandles&) = delete;
  ~SavedStandardHandles() {
    for (int i = 0; i < 3; ++i) SetStdHandle(ids[i], saved_[i]);
  }

  static constexpr DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

 private:
  HANDLE saved_[3] = {};
};

TEST(Win32Process, StandardHandlesComeFromTheirOwnSlots) {
  // Distinct handles in the three slots show that no stream is mixed up with
  // another, whatever the test runner connected them to.
  const StandardStream streams[] = {StandardStream::input, StandardStream::output,
                                    StandardStream::error};
  SavedStandardHandles saved;
  UniqueHandle stand_ins[3];
  for (int i = 0; i < 3; ++i) {
    // The events are never waited on; they only supply three open handles with different values.
    stand_ins[i].reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(stand_ins[i].valid());
    ASSERT_TRUE(SetStdHandle(SavedStandardHandles::ids[i], stand_ins[i].get()));
  }
  platform::win32::Win32Process process;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(platform::win32::native_handle(process.get_standard_handle(streams[i])),
              stand_ins[i].get());
  }
}

// A standard handle that names nothing open (none at all, the invalid
// value, or a handle closed since) is given the null device; one that is
// open stays as it is.
TEST(Win32Process, StandardHandlesThatNameNothingGetTheNullDevice) {
  SavedStandardHandles saved;
  UniqueHandle open(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(open.valid());
  // A plain handle, because it is closed by hand here and an owner would close it again.
  HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(closed, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  ASSERT_TRUE(SetStdHandle(STD_INPUT_HANDLE, open.get()));
  // Nothing should be opened between the CloseHandle above and the filling below: Windows could
  // reuse the value, and the slot would then name an open object.
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, closed));
  ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, nullptr));
  ASSERT_TRUE(platform::win32::fill_missing_standard_handles());
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), open.get());
  for (const DWORD id : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SCOPED_TRACE(id);
    // Closes the null device at the end of the round. Each slot therefore needs a handle of its
    // own, since one shared by both would already be closed in the second round.
    const UniqueHandle given(GetStdHandle(id));
    ASSERT_TRUE(given.valid());
    EXPECT_EQ(GetFileType(given.get()), static_cast<DWORD>(FILE_TYPE_CHAR));
    // The null device takes what is written and keeps none of it.
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(given.get(), "row", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
  }
}

TEST(Win32Process, CommandLineIsTheWholeLine) {
  platform::win32::Win32Process process;
  const platform::CommandLine command_line = process.command_line();
  EXPECT_TRUE(command_line.begins_with_program_name);
  const std::string line(command_line.text);
  EXPECT_EQ(line, std::string(GetCommandLineA()));
  // Ties the test to the name of its program, so renaming the executable makes this check fail.
  EXPECT_NE(line.find("win32_tests"), std::string::npos);
}

TEST(Win32Process, SystemSessionInitializesAndReleasesCom) {
  platform::win32::Win32Process process;
  process.begin_system_session();
  // A second initialisation on the same thread only counts up.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // S_FALSE counts as a successful initialisation too, so it needs its own CoUninitialize; without
  // it the count would not reach zero below.
  CoUninitialize();
  process.end_system_session();
  // S_OK, unlike S_FALSE, means that COM was not initialised on this thread, so the session has
  // given back what it took.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(Win32Process, ExitProcessEndsWithTheCode) {
  platform::win32::Win32Process process;
  // The statement runs in a child process, so the test program itself goes on. The second code,
  // 255, is the largest that fits in one byte.
  EXPECT_EXIT(process.exit_process(37), ::testing::ExitedWithCode(37), "");
  EXPECT_EXIT(process.exit_process(255), ::testing::ExitedWithCode(255), "");
}

TEST(Win32Platform, SystemPlatformIsTheWin32BackendOnce) {
  platform::Platform& first = platform::system_platform(0, nullptr);
  platform::Platform& second = platform::system_platform(0, nullptr);
  EXPECT_EQ(&first, &second);
  // A cast to a pointer gives null for another class instead of throwing, so each part is checked
  // by itself.
  EXPECT_NE(dynamic_cast<platform::win32::Win32Screen*>(&first.screen), nullptr);
  EXPECT_NE(dynamic_cast<platform::win32::Win32Keys*>(&first.keys), nullptr);
  EXPECT_NE(dynamic_cast<platform::win32::Win32Sockets*>(&first.sockets), nullptr);
  EXPECT_NE(dynamic_cast<platform::win32::Win32Files*>(&first.files), nullptr);
  EXPECT_NE(dynamic_cast<platform::win32::Win32Process*>(&first.process), nullptr);
}

}  // namespace
