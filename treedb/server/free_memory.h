#pragma once
// Giving back to the system the memory the allocator keeps free.

namespace treedb {

// Returns the allocator's free pages to the system: after a seed or an import, whose hundreds of
// megabytes would otherwise stay with the process for its whole life. Any thread.
void ReturnFreeMemory();

}  // namespace treedb
