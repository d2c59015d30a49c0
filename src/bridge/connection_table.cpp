/*
 * Each entry keeps its table alive through a shared pointer and links itself into the table's
 * waiting list. Destroying an entry, changing its state or closing it for room therefore adjusts
 * open_ and the list together.
 */
#include "bridge/connection_table.h"

namespace tessarin::bridge {

ConnectionTable::Entry::~Entry() {
  unlink();
  // An entry closed for room was already uncounted, so a second decrement would undercount.
  if (!closed_for_room_) --table_->open_;
}

void ConnectionTable::Entry::unlink() {
  if (!place_) return;
  table_->waiting_.erase(*place_);
  place_.reset();
}

void ConnectionTable::Entry::waiting() {
  if (closed_for_room_) return;
  unlink();
  place_ = table_->waiting_.insert(table_->waiting_.end(), this);
  if (table_->on_waiting_) table_->on_waiting_();
}

void ConnectionTable::Entry::working() { unlink(); }

std::unique_ptr<ConnectionTable::Entry> ConnectionTable::add() {
  std::unique_ptr<Entry> entry(new Entry(shared_from_this()));
  ++open_;
  entry->waiting();
  return entry;
}

bool ConnectionTable::close_longest_waiting() {
  if (waiting_.empty()) return false;
  Entry* longest = waiting_.front();
  longest->unlink();
  longest->closed_for_room_ = true;
  --open_;
  if (longest->close_) longest->close_();
  return true;
}

}  // namespace tessarin::bridge
