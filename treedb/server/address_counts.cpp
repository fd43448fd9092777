/*
 * Keeps a count per address under one mutex: Take adds one and hands out a slot, and Release takes
 * it off when that slot is destroyed or assigned over. A moved-from slot holds a null pointer, so
 * each count is given back once. The counts must outlive their slots.
 */
#include "treedb/server/address_counts.h"

#include <utility>

namespace treedb {

AddressSlot::AddressSlot(AddressSlot&& other) noexcept
    : counts_(std::exchange(other.counts_, nullptr)), address_(std::move(other.address_)) {}

AddressSlot& AddressSlot::operator=(AddressSlot&& other) noexcept {
  if (this != &other) {
    if (counts_ != nullptr) counts_->Release(address_);
    counts_ = std::exchange(other.counts_, nullptr);
    address_ = std::move(other.address_);
  }
  return *this;
}

AddressSlot::~AddressSlot() {
  if (counts_ != nullptr) counts_->Release(address_);
}

std::optional<AddressSlot> AddressCounts::Take(const std::string& address) {
  std::lock_guard lock(mutex_);
  std::size_t& open = open_[address];
  if (open >= cap_) {
    // Zero is reached here only with a cap of 0: the entry operator[] just made goes again, so
    // refused addresses leave nothing behind.
    if (open == 0) open_.erase(address);
    return std::nullopt;
  }
  ++open;
  return AddressSlot(this, address);
}

std::size_t AddressCounts::Count(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto found = open_.find(address);
  return found == open_.end() ? 0 : found->second;
}

void AddressCounts::Release(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(address);
  if (found == open_.end()) return;
  if (--found->second == 0) open_.erase(found);
}

}  // namespace treedb
