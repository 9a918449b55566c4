#pragma once

#include "dataaccess/FbError.h"
#include "dataaccess/FbTransaction.h"
#include "platform/Error.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zabros {

class FbAttachment;
struct DataPacket;
class ReadingShapes;

/// Runs the statements of a gateway request and turns their result into the
/// answer the module expects.
class StatementRunner
{
public:
    struct Result {
        long long rows = 0; ///< rows sent (SELECT) or affected (others)
        std::string body;
        std::string contentType;
        /// Active when the statement was a SELECT that cannot write, read in
        /// a snapshot still to be ended: it wrote nothing, so its commit can
        /// change nothing of the answer, and the caller sends the answer
        /// first.
        FbTransaction reading;
    };

    /// How far a request's work came: a lost connection is worth another
    /// try on a fresh attachment only while nothing has been executed.
    struct Progress {
        bool executed = false;
        /// Asked before each statement of a batch and before its commit:
        /// true when the work is cancelled (its deadline, its client gone,
        /// the stop), whether or not the engine has seen the cancel yet.
        std::function<bool()> cancelled;
        /// Asked right before a commit that the answer reports: false when
        /// the request has been answered without it (the stop's 503), and
        /// the work is rolled back instead.
        std::function<bool()> mayCommit;
    };

    /// What a request's statements came to; nothing is thrown.
    template <class T>
    struct Outcome {
        enum class Status {
            Done,    ///< `value` holds the result
            Failed,  ///< the engine refused, or the work was cancelled: `error`
            Refused, ///< the gateway refused it (Refused, TransactionControl, a guard that is no SELECT)
        };
        Status status = Status::Done;
        T value;
        std::optional<FbError> error;
        /// Refused: the text for the client, and what the log says ("error refused-answer").
        std::string message;
        std::string logged;
    };

    /// The answer would pass MaxAnswerBytes, or holds what XML 1.0 cannot
    /// carry: refused with a message for the client.
    class Refused : public Error
    {
    public:
        using Error::Error;
        std::string className() const override { return "AnswerRefused"; }
    };

    /// A statement that would commit or undo part of a request's work on
    /// its own (transaction control, an autonomous transaction): refused
    /// before anything of the request runs.
    class TransactionControl : public Error
    {
    public:
        TransactionControl();
        std::string className() const override { return "TransactionControlRefused"; }
    };

    /// SELECT: the data packet as XML, or with `compressed` the zlib stream of
    /// its compact encoding. Any other statement: "OK n". Committed when it
    /// succeeds, rolled back otherwise; Failed with the engine's error, or
    /// Refused for an answer over `maxAnswerBytes` (never built whole) or an
    /// XML answer with characters XML 1.0 forbids.
    ///
    /// A text that begins with SELECT and cannot write (SqlText::mayWrite()
    /// finds nothing, and the engine's plan reads tables only) runs in a
    /// snapshot left open in Result::reading for the caller to end once it
    /// has answered. Every other statement runs in a write transaction
    /// committed before the answer. What neither the text nor the plan shows
    /// (a stored function behind a view) is written by the commit after the
    /// answer. Transaction control is refused (TransactionControl).
    ///
    /// With `shapes`, what the plan says is remembered there by the text's
    /// shape in `database`, and a shape known already is not asked again.
    static Outcome<Result> run(FbAttachment &attachment, const std::string &q, bool compressed,
                               std::size_t maxAnswerBytes, Progress &progress, ReadingShapes *shapes = nullptr,
                               const std::string &database = {});

    /// What a batch came to: committed with the rows changed by all its
    /// statements together, or rolled back because the guard found rows
    /// (`guardRows` then holds them as an XML data packet).
    struct BatchResult {
        bool committed = false;
        long long rows = 0;
        std::string guardRows;
    };

    /// Runs the statements in order in one read-committed transaction, then
    /// the guard SELECT (when not empty) in the same transaction: commits
    /// only when every statement succeeded and the guard found no row.
    /// Failed with the engine's error of the first failing statement (or of
    /// the commit), after rolling everything back; with isc_cancelled when
    /// Progress::cancelled says so before a statement or the commit;
    /// Refused, before anything runs, when a statement is transaction
    /// control.
    static Outcome<BatchResult> runBatch(FbAttachment &attachment, const std::vector<std::string> &statements,
                                         const std::string &guard, std::size_t maxAnswerBytes, Progress &progress);

    /// Raises TransactionControl when the text is transaction control.
    static void refuseTransactionControl(const std::string &q);

    /// zlib (RFC 1950) of the bytes.
    static std::string zlibCompress(const std::string &bytes);

    /// Raises Refused when a text of the packet (a value or a column name)
    /// holds a character XML 1.0 does not allow (controls other than tab,
    /// line feed and carriage return; U+FFFE, U+FFFF) or bytes that are not
    /// valid UTF-8 (text of CHARACTER SET NONE).
    static void checkXmlCharacters(const DataPacket &packet);

private:
    static Result runStatement(FbAttachment &attachment, const std::string &q, bool compressed,
                               std::size_t maxAnswerBytes, Progress &progress, ReadingShapes *shapes,
                               const std::string &database);
    static BatchResult runStatements(FbAttachment &attachment, const std::vector<std::string> &statements,
                                     const std::string &guard, std::size_t maxAnswerBytes, Progress &progress);
    /// Calls `work`; what it raises becomes the outcome.
    template <class T, class Work>
    static Outcome<T> outcomeOf(Work &&work);
};

} // namespace zabros
