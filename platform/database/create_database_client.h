#pragma once
// The database client for a configured address: "memory:" gives a database inside this process
// (MemoryDatabase, empty until seeded), "http://..." or "https://..." the server at that address
// (HttpDatabase).

#include <memory>
#include <string>

#include "platform/database/database_client.h"
#include "platform/engine/log.h"
#include "platform/engine/main_thread_queue.h"

namespace platform {

inline constexpr const char* kMemoryDatabaseAddress = "memory:";

// Throws std::invalid_argument, naming the address, for any other kind of address.
std::unique_ptr<DatabaseClient> CreateDatabaseClient(const std::string& address, MainThreadQueue& mainThread, Log& log);

}  // namespace platform
