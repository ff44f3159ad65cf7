// The exchanger lookup seam. The DNS query behind it (MX, then A records) is not part of this
// build, so there is never an exchanger: a send without ServerAddr ends in the lookup stage with
// nothing added to its description, and no connection is made.
#include "mail/exchanger_lookup.h"

namespace quillpost {

std::string LookupExchangers(const CSmtpMessage&, bool, std::string&) { return {}; }

}  // namespace quillpost
