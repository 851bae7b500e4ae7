/*
 * Keeps the open channels in a singly linked list in which each link owns the next record. An open
 * checks its number and then adds a record; a close finds the record and takes it out. Lookups and
 * changes each take the spin lock for themselves, so nothing is held between two calls.
 */
#include "channels/channel_table.h"

#include <mutex>
#include <utility>

namespace channels {

ChannelTable::~ChannelTable() {
  // Records are dropped one at a time, so that a long table does not unwind
  // through one nested destructor per record.
  while (first_) first_ = std::move(first_->next);
}

ChannelRecord* ChannelTable::find_channel(std::int16_t number) {
  std::lock_guard<SpinLock> guard(lock_);
  for (ChannelRecord* record = first_.get(); record != nullptr; record = record->next.get()) {
    if (record->number == number) return record;
  }
  return nullptr;
}

// Duplicates are not checked here: a second record with the same number would hide the older one.
void ChannelTable::add_channel(std::unique_ptr<ChannelRecord> record) {
  std::lock_guard<SpinLock> guard(lock_);
  record->next = std::move(first_);
  first_ = std::move(record);
}

std::unique_ptr<ChannelRecord> ChannelTable::remove_channel(ChannelRecord& record) {
  std::lock_guard<SpinLock> guard(lock_);
  // Walks the owning pointers themselves, so the head unlinks like any other record.
  for (std::unique_ptr<ChannelRecord>* link = &first_; *link; link = &(*link)->next) {
    if (link->get() == &record) {
      std::unique_ptr<ChannelRecord> removed = std::move(*link);
      *link = std::move(removed->next);
      return removed;
    }
  }
  return nullptr;
}

std::vector<std::int16_t> ChannelTable::channel_numbers() {
  std::vector<std::int16_t> numbers;
  std::lock_guard<SpinLock> guard(lock_);
  for (const ChannelRecord* record = first_.get(); record != nullptr; record = record->next.get()) {
    numbers.push_back(record->number);
  }
  return numbers;
}

std::uint8_t check_new_number(ChannelTable& table, std::int16_t number) {
  // Zero passes; -1 is refused without a search.
  if (number < 0) return code::bad_file_name_or_number;
  if (table.find_channel(number) != nullptr) return code::file_already_open;
  return 0;
}

}  // namespace channels
