// `quillpost queue list|flush|delete|requeue [--spool DIR]`: what the queue service holds, read from
// its spool (id, attempts, next try, age, size, sender, recipients and last error of every message,
// and the dead letters with their reasons), and the operators' changes: try every deferred message
// now, delete a message or the dead letters, put a dead letter back. A change goes to the service
// that serves the spool, as a request on its socket (root and the spool's owner only), so it cannot
// race a delivery; with no service it is made on the folder under the spool's lock. Reading needs
// the service's rights on the spool (it is 0700).
#pragma once

#include <string>
#include <vector>

namespace quillpost::cli {

int RunQueue(const std::vector<std::string>& arguments);

}  // namespace quillpost::cli
