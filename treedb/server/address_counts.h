#pragma once
// Open connections per client address, so that one address cannot hold every descriptor.
//
// A connection takes a slot when it is accepted and keeps it, through its turn into an event
// stream, until its socket closes. Any thread.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace treedb {

class AddressCounts;

// One open connection's place in its address's count; released when destroyed.
class AddressSlot {
 public:
  AddressSlot() = default;
  AddressSlot(AddressSlot&& other) noexcept;
  AddressSlot& operator=(AddressSlot&& other) noexcept;
  AddressSlot(const AddressSlot&) = delete;
  AddressSlot& operator=(const AddressSlot&) = delete;
  ~AddressSlot();

 private:
  friend class AddressCounts;
  AddressSlot(AddressCounts* counts, std::string address) : counts_(counts), address_(std::move(address)) {}
  AddressCounts* counts_ = nullptr;
  std::string address_;
};

class AddressCounts {
 public:
  explicit AddressCounts(std::size_t capPerAddress) : cap_(capPerAddress) {}

  // A slot for one more connection from `address`, or nothing when the address already holds
  // its cap.
  std::optional<AddressSlot> Take(const std::string& address);

  // Connections open from `address`.
  std::size_t Count(const std::string& address) const;

 private:
  friend class AddressSlot;
  void Release(const std::string& address);

  const std::size_t cap_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> open_;
};

}  // namespace treedb
