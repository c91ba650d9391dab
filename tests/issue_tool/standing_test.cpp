// show and export read one set of an issue's files, as the folder stands for a reader: after a
// build killed in mid-swap they show the issue the swap was going to, before anyone mends it.
#include <signal.h>
#include <sys/wait.h>

#include <sstream>

#include "tests/issue_tool/issue_fixture.h"
#include "tools/issue/build.h"
#include "tools/issue/export.h"
#include "tools/issue/show.h"
#include "tools/issue/swap.h"

namespace {

using namespace issue_test;

class StandingIssue : public ScratchDir {};

TEST_F(StandingIssue, ShowAndExportReadTheIssueAnInterruptedSwapIsGoingTo) {
    const fs::path sample = fs::path(EMAG_SOURCE_DIR) / "content" / "issue";
    fs::copy(sample, src_, fs::copy_options::recursive);
    std::ostringstream out, err;
    ASSERT_EQ(issue::buildIssue(src_, out_, out, err), 0) << err.str();
    std::ofstream(src_ / "articles" / "news.txt", std::ios::app) << "One line more.\n";
    int status = test_support::inChild([&] {
        issue::setSwapStepHook([](int step) {
            if (step == 10) ::raise(SIGKILL);  // the frames and the index in place, the text and the part not
        });
        std::ostringstream o, e;
        issue::buildIssue(src_, out_, o, e);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_TRUE(fs::exists(out_ / issue::kJournalFile));

    std::ostringstream shown, showErr;
    ASSERT_EQ(issue::runShow(out_, std::nullopt, shown, showErr), 0) << showErr.str();
    std::ostringstream fresh, freshErr;
    ASSERT_EQ(issue::buildIssue(src_, dir_ / "fresh", fresh, freshErr), 0) << freshErr.str();
    std::ostringstream expected, expectedErr;
    ASSERT_EQ(issue::runShow(dir_ / "fresh", std::nullopt, expected, expectedErr), 0);
    EXPECT_EQ(shown.str(), expected.str());

    ASSERT_EQ(issue::runExport(out_, issue::ExportFormat::Text, dir_ / "a.txt", showErr), 0) << showErr.str();
    ASSERT_EQ(issue::runExport(dir_ / "fresh", issue::ExportFormat::Text, dir_ / "b.txt", showErr), 0);
    EXPECT_EQ(readText(dir_ / "a.txt"), readText(dir_ / "b.txt"));
    EXPECT_TRUE(fs::exists(out_ / issue::kJournalFile));  // readers mend nothing
}

}  // namespace
