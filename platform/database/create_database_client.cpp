/*
 * Picks the database backend from the address: an exact match with the in-process address gives
 * the memory one, and everything else goes to HttpDatabase as it stands.
 */
#include "platform/database/create_database_client.h"

#include "platform/database/http_database.h"
#include "platform/database/memory_database.h"

namespace platform {

std::unique_ptr<DatabaseClient> CreateDatabaseClient(const std::string& address, MainThreadQueue& mainThread,
                                                     Log& log) {
  if (address == kMemoryDatabaseAddress) return std::make_unique<MemoryDatabase>(mainThread, log);
  return std::make_unique<HttpDatabase>(address, mainThread, log);
}

}  // namespace platform
