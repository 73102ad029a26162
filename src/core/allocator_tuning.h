#pragma once

namespace vel {

// Keeps freed heap memory for reuse instead of returning it to the system after every large free.
// Parsing, capturing and diffing whole documents allocate and free tens of megabytes per operation;
// without this every round trips through the kernel's page-fault path again. Call once at start-up.
void tuneAllocatorForDocuments();

} // namespace vel
