// The reader as the hosts start it: its entry, what to say when no issue is found, and its
// part that comes with each issue folder ("reader.dat": the issue's pictures and section
// titles, reader/issue_part.h).
#pragma once
#include "host/runner.h"
#include "reader/issue_names.h"
#include "reader/issue_part.h"
#include "reader/sequence.h"

namespace host {

inline const ProgramPart kReaderIssuePart{
    reader::kIssuePartFile,
    {reinterpret_cast<std::uint8_t*>(&reader::issuePart), sizeof reader::issuePart},
    reader::kIssuePartHead,
    {reader::kIssuePartSignature, sizeof reader::kIssuePartSignature},
    "missing: it holds the issue's pictures and section titles, which 'issue build' writes with its "
    "other files; run the reader in an issue folder or pass --issue DIR"};

inline const ProgramInfo kReaderProgram{
    "READER", &reader::runReader, "no issue files here; run the reader in an issue folder or pass --issue DIR",
    reader::kIssueFiles, "issue", &kReaderIssuePart};

}  // namespace host
