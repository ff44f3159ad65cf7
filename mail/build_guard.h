// How a message build that throws leaves a Mail object's method: as an automation error with
// source "Mail" and the build's description, or "Out of memory!" when memory ran out.
#pragma once

#include "compose/compose_error.h"
#include "platform/automation/com_error_info.h"
#include "platform/text/code_page.h"

#include <quillpost/imail.h>

#include <new>

namespace quillpost::mail_detail {

template <class Build>
HRESULT GuardBuild(Build&& build) {
    try {
        build();
        return S_OK;
    } catch (const ComposeError& error) {
        return RaiseAutomationError(u"Mail", ToUtf16(error.description(), ThreadAnsiCodePage()), IMail::kIid);
    } catch (const std::bad_alloc&) {
        return RaiseAutomationError(u"Mail", u"Out of memory!", IMail::kIid);
    }
}

}  // namespace quillpost::mail_detail
