/*
 * Cuts the input at its zero bytes into a statement text and name and value pairs, fills a data
 * set's parameters from them, and runs the inlining and the whole-word search and replacement on
 * the text.
 */
#include "dataaccess/TQuorAppDataSet.h"
#include "dataaccess/TextRoutines.h"
#include "platform/Error.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Random statement texts and parameter names and values: the inlining and the
// whole-word routines must neither crash nor loop.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    // Layout: text \0 name1 \0 value1 \0 name2 \0 value2 ...
    std::vector<std::string> parts;
    std::string current;
    for (char c : input) {
        if (c == '\0') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // Pushed even when empty, so parts[0] exists for an input of no bytes.
    parts.push_back(current);

    const std::string &text = parts[0];
    zabros::TQuorAppDataSet ds("Fuzz");
    // At most eight pairs are used (i = 1, 3, up to 15), and a last name without a value is
    // skipped.
    for (std::size_t i = 1; i + 1 < parts.size() && i < 17; i += 2) {
        zabros::Param &p = ds.params().add(parts[i]);
        // The length of the value picks the type: 4 bytes give a string, 5 the integer 5, 6 the
        // float 2.0, 7 a DateTime of 7.0.
        switch (parts[i + 1].size() % 4) {
        case 0:
            p.setAsString(parts[i + 1]);
            break;
        case 1:
            p.setAsInteger(static_cast<std::int32_t>(parts[i + 1].size()));
            break;
        case 2:
            p.setAsFloat(static_cast<double>(parts[i + 1].size()) / 3.0);
            break;
        default:
            p.setAsDateTime(zabros::DateTime(static_cast<double>(parts[i + 1].size())));
            break;
        }
    }
    try {
        (void)ds.InlineParams(text);
    } catch (const zabros::Error &) {
    }
    if (parts.size() > 1) {
        int start = 0, end = 0;
        if (zabros::FindWholeWord(text, parts[1], zabros::rfIgnoreCase, start, end,
                                  zabros::inlineDelimiters())) {
            // Positions count from 1 and include the end: "AB" opening the text is 1 to 2, and 2 -
            // 1 + 1 is its length.
            if (start < 1 || end > static_cast<int>(text.size()) || end - start + 1 != static_cast<int>(parts[1].size()))
                __builtin_trap();
        }
        (void)zabros::ReplaceWholeWord(text, parts[1], "X", zabros::rfReplaceAll | zabros::rfIgnoreCase,
                                       zabros::inlineDelimiters());
    }
    return 0;
}
