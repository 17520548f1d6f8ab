// The Qt message-box handler with the real event loop: boxes raised inside a
// handler wait until it has returned, one box per kind at a time; a box is
// owned by the modal dialog in front.
#include "platform/qt_message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "tests/support/event_loop_wait.h"

namespace ostrel {
namespace {

using test::BoxCloser;
using test::WaitUntil;

class QtMessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override { InstallQtMessageBoxHandler(); }
    void TearDown() override {
        // Both hooks are replaced by empty functions, so that the handlers SetUp installed do not
        // stay behind after the test.
        SetDeferredBoxSink({});
        SetMessageBoxHandler({});
    }
};

TEST_F(QtMessageBoxTest, BoxesOfAHandlerWaitForItsEndAndComeOncePerKind) {
    BoxCloser closer;
    bool handlerDone = false;
    std::vector<std::string> shownDuringHandler;
    // The zero timer runs the lambda from inside the event loop, as a socket or timer handler
    // runs; it fires once WaitUntil turns the loop.
    QTimer::singleShot(0, [&] {
        ScopedBoxDeferral deferral;
        // The first of the three is queued and the next two match its kind and are dropped; the
        // box with the other text makes the count 2.
        for (int i = 0; i < 3; ++i) ShowAppMessageBox("Datenbank-Exception", MbIcon::Warning);
        ShowAppMessageBox("An unknown error has occured!!", MbIcon::Warning);
        // Nothing was shown yet: no loop ran inside this handler.
        shownDuringHandler = closer.texts;
        EXPECT_EQ(PendingDeferredBoxes(), 2u);
        handlerDone = true;
    });
    // The flag is needed because the count is also 0 before the timer has fired, which would end
    // the wait at once.
    ASSERT_TRUE(WaitUntil([&] { return handlerDone && PendingDeferredBoxes() == 0; }));
    EXPECT_TRUE(shownDuringHandler.empty());
    EXPECT_EQ(closer.texts,
              (std::vector<std::string>{"Datenbank-Exception", "An unknown error has occured!!"}));
}

TEST_F(QtMessageBoxTest, AKindIsShownAgainOnceItsBoxWasClosed) {
    BoxCloser closer;
    for (int round = 0; round < 2; ++round) {
        QTimer::singleShot(0, [] {
            ScopedBoxDeferral deferral;
            ShowAppMessageBox("Datenbank-Exception", MbIcon::Warning);
        });
        // Round 0 waits for one text and round 1 for two; a box dropped in round 1 would leave the
        // count at 1.
        ASSERT_TRUE(WaitUntil([&] { return closer.texts.size() == std::size_t(round + 1); }));
    }
    EXPECT_TRUE(WaitUntil([] { return PendingDeferredBoxes() == 0; }));
}

TEST_F(QtMessageBoxTest, QuestionsAndBoxesOutsideHandlersAreShownAtOnce) {
    BoxCloser closer;
    // Starts as Yes so that the No expected below must come from the box.
    MbResult answer = MbResult::Yes;
    QTimer::singleShot(0, [&] {
        ScopedBoxDeferral deferral;
        // The caller needs the answer on the next line, so this box cannot be queued even though a
        // deferral is active.
        answer = ShowMessageBox("Sind Sie sicher?", "Frage", MbIcon::Question, MbButtons::YesNo);
    });
    ASSERT_TRUE(WaitUntil([&] { return closer.texts.size() == 1; }));
    EXPECT_EQ(closer.texts[0], "Sind Sie sicher?");
    EXPECT_EQ(answer, MbResult::No);  // closed without Yes
    EXPECT_FALSE(BoxesDeferred());
}

TEST_F(QtMessageBoxTest, ABoxIsOwnedByTheModalDialogInFront) {
    BoxCloser closer;
    QDialog dialog;
    // Fires inside the loop of dialog.exec(), when the dialog is the active modal widget; reject()
    // then lets exec() return.
    QTimer::singleShot(0, [&] {
        ShowAppMessageBox("Passworteingaben stimmen nicht überein!!", MbIcon::Error);
        dialog.reject();
    });
    dialog.exec();
    ASSERT_EQ(closer.owners.size(), 1u);
    EXPECT_EQ(closer.owners[0], &dialog);
}

}  // namespace
}  // namespace ostrel
