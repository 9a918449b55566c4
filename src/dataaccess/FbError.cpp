#include "FbError.h"

namespace zabros {

void FbError::check(const ISC_STATUS *status)
{
    if (status[0] == 1 && status[1] != 0)
        throw fromStatus(status);
}

FbError FbError::fromStatus(const ISC_STATUS *status)
{
    // fb_interpret walks the vector one message at a time; callers match
    // Firebird's own lines word for word, so nothing is added or reworded.
    std::string message;
    const ISC_STATUS *cursor = status;
    char line[1024];
    while (fb_interpret(line, sizeof line, &cursor) > 0) {
        if (!message.empty())
            message += '\n';
        message += line;
    }
    if (message.empty())
        message = "Unknown Firebird error " + std::to_string(status[1]);
    return FbError(message, static_cast<int>(isc_sqlcode(status)), static_cast<long>(status[1]));
}

} // namespace zabros
