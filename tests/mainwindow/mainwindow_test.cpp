// The main window with the real recorder and listening side behind it: the
// tree it builds from the port table, its titles, status bar, layout,
// keep-on-top switch, the unloading of finished socket pairs and the shutdown.
#include "common/ProxyFixtures.h"
#include "common/TestSupport.h"
#include "engine/General.h"
#include "engine/Listening.h"
#include "engine/SocketPair.h"
#include "engine/frmError.h"
#include "engine/frmProblemSimulation.h"
#include "export/frmRealTimeLogging.h"
#include "history/Logging.h"
#include "mainwindow/PanelBar.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/frmOptions.h"
#include "platform/KeyedTree.h"
#include "platform/LoadedWindows.h"
#include "platform/Runtime.h"
#include "platform/Settings.h"
#include "platform/WindowTimer.h"
#include "protocols/ProtocolFactory.h"
#include "protocols/ProtocolHandler.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

using tsytest::FreePort;

void AddPort(int port, const QString& description)
{
    tsytest::SavePassThroughPort(port, QStringLiteral("127.0.0.1"), 9, description);
}

// Converts pixels to twips through the runtime; used once, to check the tree still has a positive
// width after the window was shrunk to 60 by 60.
int Twips(int px) { return tsy::Runtime::PixelsToTwips(px); }

// Each test gets a fresh main window over a real Listening and Logging; the two ports are saved
// before listening starts and the window is built, so the listen attempts and the tree both
// include them.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings left by other tests would add ports, and the root is expected to have exactly
        // two children.
        tsytest::ClearSettings();
        // A port something else already holds, and one that is free.
        ASSERT_TRUE(mBlocker.listen(QHostAddress::Any, 0));
        // Port 0 lets the system choose; mBlocker then holds that port for the whole test, so the
        // engine's own listen on it fails.
        mBusyPort = mBlocker.serverPort();
        mFreePort = FreePort();
        AddPort(mFreePort, QStringLiteral("Relay for tests"));
        AddPort(mBusyPort, QStringLiteral("Taken elsewhere"));

        mEnded = 0;
        // The hook only counts end-of-program calls; the shutdown tests expect exactly one.
        frmMain::SetEndProgramHook([this] { ++mEnded; });
        General::gblnLoggingEnabled = true;
        General::gblnApplicationClosing = false;
        // The engine globals exist before frmMain::Instance, whose stats timer reads gobjLogging's
        // counters and whose tree shows each port's listening state.
        General::gobjLogging = new Logging();
        General::gobjListening = new Listening();
        // Listening tries each saved port here; the one mBlocker holds fails and is reported to
        // the error window.
        General::gobjListening->InitaliseListeningSockets();
        mMain = frmMain::Instance();
    }

    void TearDown() override
    {
        tsytest::UnloadMainWindowAndEngine();
        // Keep-on-top is a global the menu tick sets, so it is cleared here rather than left for
        // the next test.
        General::gblnKeepOnTop = false;
    }

    // Holds the busy port open from SetUp until the fixture is destroyed.
    QTcpServer mBlocker;
    int mBusyPort = 0;
    int mFreePort = 0;
    // How many times the end-program hook has run.
    int mEnded = 0;
    frmMain* mMain = nullptr;
};

// A burst of texts reads back at once and ends with the panels showing its last.
TEST(PanelBarTest, BurstOfTextsReadsBackAtOnceAndShowsItsLast)
{
    // PanelBar numbers panels from 1; PanelText returns what was last set at once, while the
    // label's shown text may lag, which is why the shown text is waited for.
    PanelBar bar;
    bar.AddPanel(PanelBar::Sizing::Spring, 100);
    bar.AddPanel(PanelBar::Sizing::Content, 100);
    for (int i = 1; i <= 50; ++i) {
        bar.SetPanelText(1, "Event " + QString::number(i));
        bar.SetPanelText(2, QString::number(i));
    }
    // There is no panel 3 on a two-panel bar: the call changes nothing and its text reads empty.
    bar.SetPanelText(3, "no such panel");
    EXPECT_EQ(bar.PanelText(1), "Event 50");
    EXPECT_EQ(bar.PanelText(2), "50");
    EXPECT_EQ(bar.PanelText(3), "");
    EXPECT_TRUE(tsytest::WaitUntil([&] { return bar.Panel(1)->text() == "Event 50" && bar.Panel(2)->text() == "50"; }));
    // Clearing a panel must reach its label too.
    bar.SetPanelText(2, "");
    EXPECT_TRUE(tsytest::WaitUntil([&] { return bar.Panel(2)->text().isEmpty(); }));
}

TEST_F(MainWindowTest, TreeHoldsRootAndOneNodePerPortWithListeningState)
{
    tsy::KeyedTree* tree = mMain->tvwSockets;
    ASSERT_TRUE(tree->Exists(QStringLiteral("ROOT")));
    EXPECT_EQ(tree->Text(QStringLiteral("ROOT")), QStringLiteral("All Activity"));
    EXPECT_EQ(tree->Image(QStringLiteral("ROOT")), QStringLiteral("AllActivity"));
    EXPECT_TRUE(tree->Expanded(QStringLiteral("ROOT")));
    // Two children, one per port saved in SetUp.
    EXPECT_EQ(tree->Children(QStringLiteral("ROOT")), 2);
    EXPECT_EQ(mMain->mnodSelectedNode, QStringLiteral("ROOT"));

    // Port nodes are keyed "PROTO" plus the port number, so port 5000 gives "PROTO5000".
    const QString freeKey = QStringLiteral("PROTO") + QString::number(mFreePort);
    const QString busyKey = QStringLiteral("PROTO") + QString::number(mBusyPort);
    ASSERT_TRUE(tree->Exists(freeKey));
    ASSERT_TRUE(tree->Exists(busyKey));
    EXPECT_EQ(tree->Text(freeKey), QStringLiteral("Relay for tests (%1)").arg(mFreePort));
    // The port mBlocker holds gets " - Not Listening" after its description and port.
    EXPECT_EQ(tree->Text(busyKey), QStringLiteral("Taken elsewhere (%1) - Not Listening").arg(mBusyPort));
    EXPECT_EQ(tree->Image(freeKey), QStringLiteral("Protocol"));

    // The port that failed was reported in the error log.
    ASSERT_NE(frmError::Loaded(), nullptr);
    EXPECT_TRUE(frmError::Loaded()->LogText().contains(QStringLiteral("listen on port ") + QString::number(mBusyPort)));
}

TEST_F(MainWindowTest, LongNodeTextsScrollSidewaysInsteadOfBeingCutShort)
{
    tsy::KeyedTree* tree = mMain->tvwSockets;
    // Shown and pumped so the tree has a real viewport width to compare with.
    mMain->show();
    tsytest::Pump(50);
    const QString busyKey = QStringLiteral("PROTO") + QString::number(mBusyPort);
    tree->SetText(busyKey, QStringLiteral("A port description long enough to run well past the tree pane (%1) - Not Listening").arg(mBusyPort));
    tsytest::Pump(50);
    // With no eliding the column widens to the long text, past the viewport, so the horizontal
    // scroll bar gets a range.
    EXPECT_EQ(tree->textElideMode(), Qt::ElideNone);
    EXPECT_GT(tree->columnWidth(0), tree->viewport()->width());
    EXPECT_GT(tree->horizontalScrollBar()->maximum(), 0);
}

TEST_F(MainWindowTest, AWindowStartedMinimisedIsStillLaidOutOnce)
{
    // The window is unloaded first so the next Instance builds it again under the RunMinimized
    // option.
    frmMain::Unload();
    tsy::Settings::SaveSetting(QStringLiteral("Options"), QStringLiteral("RunMinimized"), QStringLiteral("1"));
    frmOptions::Unload();   // its next load reads the switch
    mMain = frmMain::Instance();
    ASSERT_TRUE(mMain->isMinimized());
    ASSERT_NE(frmError::Loaded(), nullptr);
    // The busy port still logged an error, but the error window stays hidden while the main window
    // starts minimised.
    EXPECT_FALSE(frmError::Loaded()->isVisible());
    mMain->show();
    tsytest::Pump(50);
    // The tree sits under its title, the list right of the tree, not piled up at the top left.
    EXPECT_GT(mMain->tvwSockets->y(), mMain->lblSockets->geometry().bottom());
    EXPECT_GT(mMain->lvwDetails->x(), mMain->tvwSockets->geometry().right());
    // Over 100 pixels tall shows the tree got a real height, not a collapsed one.
    EXPECT_GT(mMain->tvwSockets->height(), 100);
}

TEST_F(MainWindowTest, ControlsTitlesAndStatusBar)
{
    EXPECT_EQ(mMain->windowTitle(), QStringLiteral("Tessaly"));
    // Nine status panels: 1 to 3 are the memory, socket and event counters, 4 and 6 are switches
    // the double-click test flips, 8 is logging and 9 the clock.
    EXPECT_EQ(mMain->barStatus->PanelCount(), 9);
    EXPECT_EQ(mMain->lblDetails->PanelCount(), 3);
    EXPECT_EQ(mMain->lblSockets->PanelCount(), 1);
    EXPECT_TRUE(mMain->lblSockets->PanelText(1).startsWith(QStringLiteral("Monitoring: ")));
    EXPECT_TRUE(mMain->lblSockets->PanelText(1).endsWith(QStringLiteral(")")));
    // The clock panel keeps itself up to date.
    EXPECT_EQ(mMain->barStatus->PanelText(9).size(), 8);

    // Timers as designed.
    EXPECT_EQ(mMain->tmrUnloadSocketPairs->Interval(), 1000);
    EXPECT_TRUE(mMain->tmrUnloadSocketPairs->Enabled());
    EXPECT_EQ(mMain->tmrStats->Interval(), 500);
    EXPECT_TRUE(mMain->tmrStats->Enabled());
    EXPECT_EQ(mMain->tmrKillDeadSockets->Interval(), 500);
    EXPECT_TRUE(mMain->tmrKillDeadSockets->Enabled());
    EXPECT_EQ(mMain->tmrRealTimeData->Interval(), 100);
    // The real-time data timer is the only one of the four that starts disabled.
    EXPECT_FALSE(mMain->tmrRealTimeData->Enabled());

    // Menus: Save Data starts disabled, Connection Diagram ticked, Keep on Top not.
    EXPECT_FALSE(mMain->mnuSaveHistory->isEnabled());
    EXPECT_TRUE(mMain->mnuConnectionDiagram->isChecked());
    EXPECT_FALSE(mMain->mnuEventHistory->isChecked());
    EXPECT_FALSE(mMain->mnuKeepOnTop->isChecked());
    // At least eight tool buttons, whatever else the toolbar holds.
    EXPECT_EQ(mMain->barToolbar->findChildren<QToolButton*>().size() >= 8, true);

    // The counters.
    mMain->tmrStats_Timer();
    // tmrStats_Timer was run by hand just above rather than by its 500 ms tick, so the panels hold
    // its output at once; with no traffic every counter reads zero.
    EXPECT_EQ(mMain->barStatus->PanelText(1), QStringLiteral("Memory: 0 KBytes"));
    EXPECT_EQ(mMain->barStatus->PanelText(2), QStringLiteral("Sockets: 0"));
    EXPECT_EQ(mMain->barStatus->PanelText(3), QStringLiteral("Events: 0"));
    // 1500 bytes over 1024 is about 1.46, which the memory panel shows as the whole number 1.
    General::gobjLogging->mlngTotalMemoryAllocated = 1500;
    General::gobjLogging->mlngTotalEvents = 7;
    mMain->tmrStats_Timer();
    EXPECT_EQ(mMain->barStatus->PanelText(1), QStringLiteral("Memory: 1 KBytes"));
    EXPECT_EQ(mMain->barStatus->PanelText(3), QStringLiteral("Events: 7"));
    // A negative memory total is reset to zero by the handler.
    General::gobjLogging->mlngTotalMemoryAllocated = -5;
    mMain->tmrStats_Timer();
    EXPECT_EQ(General::gobjLogging->mlngTotalMemoryAllocated, 0);

    // At the size the window opens with, every panel shows its whole text:
    // counts of six digits, the switches' panels off (as at start-up) and on.
    General::gobjLogging->mlngTotalMemoryAllocated = 999999LL * 1024;
    // The memory total above is 999999 × 1024 bytes, so both counters read six digits, the widest
    // tested.
    General::gobjLogging->mlngTotalEvents = 999999;
    mMain->tmrStats_Timer();
    // Set straight on the bar, since the handler writes the real socket count.
    mMain->barStatus->SetPanelText(2, QStringLiteral("Sockets: 999999"));   // as many histories would take long to make
    mMain->show();
    // The switch panels follow these windows' check boxes, so ticking them changes the status
    // texts.
    frmProblemSimulation* sim = frmProblemSimulation::Instance();
    frmRealTimeLogging* logging = frmRealTimeLogging::Instance();
    // On first, then off, so the loop ends with every switch off and panels 4 and 8 reading "Off
    // ".
    for (bool on : {true, false}) {
        for (QCheckBox* box : {sim->chkTerminateConnections, sim->chkRefuseConnections, sim->chkThrottleC2SData,
                               sim->chkDangleConnections, logging->chkLoggingEnabled})
            box->setChecked(on);
        PanelBar* bar = mMain->barStatus;
        // Waits until each label shows the text PanelBar holds, since labels update later than
        // PanelText.
        ASSERT_TRUE(tsytest::WaitUntil([&] {
            for (int i = 1; i <= bar->PanelCount(); ++i)
                if (bar->Panel(i)->text() != bar->PanelText(i)) return false;
            return true;
        }));
        // A short pump lets the layout settle to the new texts before widths are measured.
        tsytest::Pump(20);
        for (int i = 1; i <= bar->PanelCount(); ++i) {
            const QLabel* panel = bar->Panel(i);
            // Text width plus the label's indent must fit inside its contents rectangle.
            EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()) + panel->indent(), panel->contentsRect().width())
                << "panel " << i << " \"" << panel->text().toStdString() << "\" at a window " << mMain->width() << " wide";
        }
    }
    EXPECT_EQ(mMain->barStatus->PanelText(4), QStringLiteral("Terminate: Off "));
    EXPECT_EQ(mMain->barStatus->PanelText(8), QStringLiteral("Logging: Off "));
    // The extra width goes to the details side; the tree keeps its width.
    EXPECT_EQ(mMain->msngTreeWidth, 3720);
}

TEST_F(MainWindowTest, PaneTitlesFollowTheHighlightedNode)
{
    tsy::KeyedTree* tree = mMain->tvwSockets;
    // Called directly so the titles reflect the current node without a click.
    mMain->RefreshPaneTitles();
    EXPECT_EQ(mMain->lblRealTime->text(), QStringLiteral("Real time data for All Activity"));
    EXPECT_EQ(mMain->lblDetails->PanelText(1), QStringLiteral("Details for All Activity"));

    const QString key = QStringLiteral("PROTO") + QString::number(mBusyPort);
    // Only the highlight moves here; no node click is made, yet the titles follow it.
    tree->Select(key);
    mMain->RefreshPaneTitles();
    EXPECT_EQ(mMain->lblRealTime->text(), QStringLiteral("Real time data for ") + tree->Text(key));
    EXPECT_EQ(mMain->lblDetails->PanelText(1), QStringLiteral("Details for ") + tree->Text(key));
}

TEST_F(MainWindowTest, LayoutGivesExtraHeightToTheDetailsAndHidesThePane)
{
    mMain->show();
    tsytest::Pump(50);
    ASSERT_TRUE(mMain->txtRealTime->isVisible());
    const int listHeight = mMain->lvwDetails->height();
    const int paneHeight = mMain->txtRealTime->height();
    const int treeBottom = mMain->tvwSockets->geometry().bottom();
    // The pane's bottom lines up with the tree's bottom (within a few pixels).
    EXPECT_NEAR(mMain->txtRealTime->geometry().bottom(), treeBottom, 3);

    // Forty extra pixels of height.
    mMain->resize(mMain->width(), mMain->height() + 40);
    // The wait's result is not checked; the next line reports it if the list never grew.
    tsytest::WaitUntil([&] { return mMain->lvwDetails->height() != listHeight; }, 2000);
    // All 40 pixels go to the list while the pane keeps its height, within 2 pixels.
    EXPECT_NEAR(mMain->lvwDetails->height(), listHeight + 40, 2);
    EXPECT_NEAR(mMain->txtRealTime->height(), paneHeight, 2);
    EXPECT_NEAR(mMain->txtRealTime->geometry().bottom(), mMain->tvwSockets->geometry().bottom(), 3);

    // The toolbar's "Hide Real Time Data": the list is as tall as the tree.
    auto* realTime = mMain->barToolbar->findChild<QToolButton*>(QStringLiteral("Realtime"));
    ASSERT_NE(realTime, nullptr);
    ASSERT_NE(realTime->menu(), nullptr);
    // The Realtime button's menu holds Show at index 0 and Hide at index 1.
    realTime->menu()->actions().at(1)->trigger();
    EXPECT_FALSE(mMain->txtRealTime->isVisible());
    EXPECT_FALSE(mMain->lblRealTime->isVisible());
    // With the pane hidden the list fills down to the tree's bottom.
    EXPECT_EQ(mMain->lvwDetails->height(), mMain->tvwSockets->height());
    // "Show Real Time Data" brings it back with the last details height.
    realTime->menu()->actions().at(0)->trigger();
    EXPECT_TRUE(mMain->txtRealTime->isVisible());
    EXPECT_NEAR(mMain->lvwDetails->height(), listHeight + 40, 2);

    // A window made tiny keeps running the layout without failing.
    mMain->resize(60, 60);
    tsytest::Pump(30);
    mMain->resize(800, 600);
    tsytest::Pump(30);
    EXPECT_TRUE(mMain->tvwSockets->isVisible());
    // Twips(0) would be 0, so a positive result shows the tree kept some width.
    EXPECT_GT(Twips(mMain->tvwSockets->width()), 0);
}

TEST_F(MainWindowTest, KeepOnTopFollowsTheMenuTick)
{
    mMain->show();
    tsytest::Pump(20);
    // The first trigger ticks the item and sets both the window flag and the global.
    mMain->mnuKeepOnTop->trigger();
    EXPECT_TRUE(mMain->mnuKeepOnTop->isChecked());
    EXPECT_TRUE(mMain->KeepOnTop());
    EXPECT_TRUE(General::gblnKeepOnTop);
    EXPECT_TRUE(mMain->windowFlags() & Qt::WindowStaysOnTopHint);
    // Changing window flags hides a Qt widget, so the window must have been shown again.
    EXPECT_TRUE(mMain->isVisible());

    // Windows opened from the menus follow the tick.
    QAction* errors = mMain->findChild<QAction*>(QStringLiteral("mnuViewErrorMessages"));
    // Found by object name, as the menu item that opens the error window.
    ASSERT_NE(errors, nullptr);
    errors->trigger();
    ASSERT_NE(frmError::Loaded(), nullptr);
    EXPECT_TRUE(frmError::Loaded()->isVisible());
    // The error window gets the stay-on-top flag while the tick is on.
    EXPECT_TRUE(frmError::Loaded()->windowFlags() & Qt::WindowStaysOnTopHint);

    // A second trigger unticks and clears both the flag and the global.
    mMain->mnuKeepOnTop->trigger();
    EXPECT_FALSE(mMain->mnuKeepOnTop->isChecked());
    EXPECT_FALSE(General::gblnKeepOnTop);
    EXPECT_FALSE(mMain->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(MainWindowTest, SwitchPanelsFlipTheFailureSimulation)
{
    frmProblemSimulation* sim = frmProblemSimulation::Instance();
    // Client-to-server off and server-to-client on: the directions differ.
    sim->chkThrottleC2SData->setChecked(false);
    sim->chkThrottleS2CData->setChecked(true);
    const bool terminate = sim->chkTerminateConnections->isChecked();
    // Only one direction throttled: both go off; again: both on.
    mMain->barStatus_PanelDblClick(6);
    // Panel 6 is the throttle switch: with the directions differing the first double-click sets
    // both off, the next sets both on.
    EXPECT_FALSE(sim->chkThrottleC2SData->isChecked());
    EXPECT_FALSE(sim->chkThrottleS2CData->isChecked());
    mMain->barStatus_PanelDblClick(6);
    EXPECT_TRUE(sim->chkThrottleC2SData->isChecked());
    EXPECT_TRUE(sim->chkThrottleS2CData->isChecked());
    // Panel 4 flips the terminate switch.
    mMain->barStatus_PanelDblClick(4);
    EXPECT_NE(sim->chkTerminateConnections->isChecked(), terminate);
    // The counters and the clock do nothing.
    const QString before = mMain->barStatus->PanelText(5);
    // Panel 5 is the witness: clicks on 1, 2, 3 and 9 must leave its text as it was.
    for (int panel : {1, 2, 3, 9}) mMain->barStatus_PanelDblClick(panel);
    EXPECT_EQ(mMain->barStatus->PanelText(5), before);
    // Terminate is flipped back and both throttles cleared, so the shared switch window does not
    // carry this test's state on.
    mMain->barStatus_PanelDblClick(4);
    sim->chkThrottleC2SData->setChecked(false);
    sim->chkThrottleS2CData->setChecked(false);
}

TEST_F(MainWindowTest, UnloadTimerReleasesTerminatedPairsOnly)
{
    // QPointer turns null once its pair is deleted, which is how the timer's release is seen.
    QPointer<SocketPair> finished = new SocketPair();
    QPointer<SocketPair> alive = new SocketPair();
    std::shared_ptr<ProtocolHandler> handler = CreateProtocolHandler(QStringLiteral("Pass Through"));
    ASSERT_TRUE(handler);
    // The weak pointer expires only when the last owner lets the handler go.
    std::weak_ptr<ProtocolHandler> released = handler;
    finished->mobjProtocolHandler = handler;
    // After the reset the finished pair holds the only strong reference.
    handler.reset();
    // Only this pair is marked terminated; the other stays live.
    finished->mblnTerminated = true;
    alive->mobjProtocolHandler = CreateProtocolHandler(QStringLiteral("Pass Through"));

    // New pairs register as loaded windows of kind "SocketPair".
    EXPECT_EQ(tsy::LoadedWindows::Count(QStringLiteral("SocketPair")), 2);
    // Within about a second of the 1000 ms tick.
    EXPECT_TRUE(tsytest::WaitUntil([&] { return finished.isNull(); }));
    EXPECT_TRUE(released.expired());
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(alive->mobjProtocolHandler != nullptr);
    EXPECT_EQ(tsy::LoadedWindows::Count(QStringLiteral("SocketPair")), 1);
    // The timer leaves live pairs alone, so this one is unloaded here.
    alive->Unload();
    tsytest::Pump(20);
}

TEST_F(MainWindowTest, ClosingTheWindowShutsTheProgramDown)
{
    mMain->show();
    tsytest::Pump(20);
    // The free port answers while the program runs...
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(mFreePort));
        EXPECT_TRUE(probe.waitForConnected(2000));
    }
    // Closing runs the shutdown before close returns: the flag, hook and listening global are
    // already set.
    mMain->close();
    EXPECT_TRUE(General::gblnApplicationClosing);
    EXPECT_EQ(mEnded, 1);
    EXPECT_TRUE(frmMain::ProgramEnded());
    EXPECT_EQ(General::gobjListening, nullptr);
    EXPECT_FALSE(frmMain::IsLoaded());
    // ...and is closed once it has ended.
    tsytest::Pump(50);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(mFreePort));
    // A refused connection shows nothing listens on the port any more.
    EXPECT_FALSE(probe.waitForConnected(1000));
}

TEST_F(MainWindowTest, ExitRunsTheShutdownOnce)
{
    // The Exit item is found by object name.
    QAction* exit = mMain->findChild<QAction*>(QStringLiteral("mnuExit"));
    ASSERT_NE(exit, nullptr);
    exit->trigger();
    // Exit ends the program exactly once and clears the listening global, as closing does.
    EXPECT_EQ(mEnded, 1);
    EXPECT_EQ(General::gobjListening, nullptr);
    // Exit is not a close request.
    EXPECT_FALSE(General::gblnApplicationClosing);
}

} // namespace
