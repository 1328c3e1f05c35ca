// The main window's socket tree over a real Pass Through relay: node clicks
// load and prune the levels, the right-button pop-up's items follow the
// node, and the pop-up's port commands.
#include "common/ProxyFixtures.h"
#include "common/TestSupport.h"
#include "engine/General.h"
#include "engine/Listening.h"
#include "engine/frmConfigure.h"
#include "engine/frmError.h"
#include "export/frmEventDetails.h"
#include "history/Logging.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/frmOptions.h"
#include "platform/KeyedTree.h"
#include "platform/Settings.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

using tsytest::FreePort;

// Each test starts one relay port forwarding to a local echo server and one idle port stored as
// "<Don't use>", so the root has exactly these two ports.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tsytest::ClearSettings();
        // The echo server returns what arrives, so data sent through the relay comes back to the
        // client.
        ASSERT_TRUE(tsytest::ListenAsEcho(echo));
        port = FreePort();
        // FreePort can give the same number twice while nothing holds it, so the second pick
        // repeats until it differs.
        do idlePort = FreePort(); while (idlePort == port);
        const QString p = QString::number(port);
        // The relay's port forwards to the echo server under the description "Echo", which the
        // node shows as "Echo (port)".
        tsytest::SavePassThroughPort(port, "127.0.0.1", echo.serverPort(), "Echo");
        // "<Don't use>" keeps the idle port from listening; with the description below its node
        // reads "Idle (port) - Not Listening".
        tsy::Settings::SaveSetting("Protocols", QString::number(idlePort), "<Don't use>");
        tsy::Settings::SaveSetting("PortsInUse", QString::number(idlePort), "Idle");

        // The end-program hook is set to do nothing for these tests.
        frmMain::SetEndProgramHook([] {});
        General::gblnLoggingEnabled = true;
        General::gblnApplicationClosing = false;
        General::gobjLogging = new Logging();
        General::gobjListening = new Listening();
        General::gobjListening->InitaliseListeningSockets();
        main = frmMain::Instance();
        tree = main->tvwSockets;
        // Port node keys are "PROTO" plus the port number.
        portKey = "PROTO" + p;
        idleKey = "PROTO" + QString::number(idlePort);
        // The error count at the start; tests compare against it so only errors they cause count.
        errorsBefore = Errors();
    }

    void TearDown() override
    {
        // Windows are unloaded before the listening sockets they show are closed and the globals
        // deleted.
        frmConfigure::Unload();
        frmEventDetails::Unload();
        frmMain::Unload();
        General::gobjListening->DeInitaliseListeningSockets();
        // Pumping lets the closed sockets' events run before Listening is deleted.
        tsytest::Pump(50);
        delete General::gobjListening;
        General::gobjListening = nullptr;
        delete General::gobjLogging;
        General::gobjLogging = nullptr;
        // frmError is unloaded with the closing flag set, and the flag is cleared afterwards for
        // the next test.
        General::gblnApplicationClosing = true;
        frmError::Unload();
        General::gblnApplicationClosing = false;
        frmMain::SetEndProgramHook({});
        // One test switches the diagram view on; it is reset so later tests start without it.
        General::gblnConnectionDiagramView = false;
        tsytest::ClearSettings();
        tsytest::Pump(20);
    }

    // Zero when the error window has never loaded.
    static int Errors() { return frmError::Loaded() ? frmError::Loaded()->EntryCount() : 0; }
    static QString ErrorLog() { return frmError::Loaded() ? frmError::Loaded()->LogText() : QString(); }

    // One connection through the relay whose data has come back; the pair's
    // server is known by then, so its partners' node has its final key.
    void Connect(QTcpSocket& client)
    {
        client.connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write("hello through the relay");
        QByteArray back;
        // "hello through the relay" is 23 bytes and may come back in several reads, so reads are
        // gathered until all have arrived.
        ASSERT_TRUE(tsytest::WaitUntil([&] { back += client.readAll(); return back.size() >= 23; }));
        // Exactly one socket pair history exists; history keys are counted from 1.
        ASSERT_EQ(General::gobjLogging->mobjSocketPairHistory.Count(), 1);
        pairKey = General::gobjLogging->mobjSocketPairHistory.KeyAt(1);
        // The partners' key joins "CON", the port, the client's address and the server's address:
        // port 5000 gives "CON5000127.0.0.1127.0.0.1".
        conKey = "CON" + QString::number(port) + "127.0.0.1127.0.0.1";
    }

    // Looks up the pair's history by the key Connect stored.
    std::shared_ptr<SocketPairHistory> History() { return General::gobjLogging->mobjSocketPairHistory.Item(pairKey); }
    // The toolbar's Save Data button, found by object name.
    bool SaveButtonEnabled() { return main->barToolbar->findChild<QToolButton*>("SaveData")->isEnabled(); }

    QTcpServer echo;
    int port = 0;
    int idlePort = 0;
    frmMain* main = nullptr;
    tsy::KeyedTree* tree = nullptr;
    QString portKey, idleKey, pairKey, conKey;
    int errorsBefore = 0;
};

TEST_F(TreeTest, ClicksLoadEachLevelFromTheHistory)
{
    QTcpSocket client;
    Connect(client);
    ASSERT_FALSE(pairKey.isEmpty());
    EXPECT_EQ(tree->Children(portKey), 0);   // lower levels wait for a click

    // A port click selects and expands it and adds one node per partners; nothing below that level
    // is loaded yet.
    main->tvwSockets_NodeClick(portKey);
    EXPECT_EQ(main->mnodSelectedNode, portKey);
    EXPECT_TRUE(tree->Expanded(portKey));
    ASSERT_EQ(tree->ChildKeys(portKey), QStringList{conKey});
    EXPECT_EQ(tree->Image(conKey), "Connection");
    // The partners' tag holds client and server addresses separated by one space.
    EXPECT_EQ(tree->Tag(conKey).toString(), "127.0.0.1 127.0.0.1");
    // Save stays off until a socket is clicked.
    EXPECT_FALSE(main->mnuSaveHistory->isEnabled());
    EXPECT_FALSE(SaveButtonEnabled());

    main->tvwSockets_NodeClick(conKey);
    EXPECT_TRUE(tree->Expanded(conKey));
    ASSERT_EQ(tree->ChildKeys(conKey), QStringList{pairKey});
    EXPECT_EQ(tree->Text(pairKey), "Alive");
    EXPECT_EQ(tree->Image(pairKey), "Socket");

    // Clicking the socket adds one child per history event, keyed pairKey plus "-1", "-2" and so
    // on, and makes it the current history.
    main->tvwSockets_NodeClick(pairKey);
    EXPECT_TRUE(tree->Expanded(pairKey));
    EXPECT_EQ(main->mobjCurrentHistory, History());
    const int events = History()->mobjSocketPairEvents.Count();
    ASSERT_GT(events, 2);
    EXPECT_EQ(tree->Children(pairKey), events);
    EXPECT_EQ(tree->ChildKeys(pairKey).first(), pairKey + "-1");
    EXPECT_EQ(tree->Image(pairKey + "-1"), "Event");
    EXPECT_TRUE(main->mnuSaveHistory->isEnabled());
    EXPECT_TRUE(SaveButtonEnabled());

    // Clicking the open socket again loads nothing twice.
    main->tvwSockets_NodeClick(pairKey);
    EXPECT_EQ(tree->Children(pairKey), events);

    // An event click picks the history, loads nothing and leaves the highlight.
    const QString highlighted = tree->SelectedKey();
    // The current history and redraw flag are cleared first, so the event click is seen to set the
    // one and clear the other.
    main->mobjCurrentHistory.reset();
    main->gblnRequestRedraw = true;
    main->tvwSockets_NodeClick(pairKey + "-2");
    EXPECT_EQ(main->mnodSelectedNode, pairKey + "-2");
    EXPECT_EQ(main->mobjCurrentHistory, History());
    EXPECT_FALSE(main->gblnRequestRedraw);
    EXPECT_EQ(tree->Children(pairKey), events);
    // The event click changes the clicked node but not the tree's highlight.
    EXPECT_EQ(tree->SelectedKey(), highlighted);
    EXPECT_TRUE(main->mnuSaveHistory->isEnabled());

    // Once dead: clicking the open port closes the partners' branch and loads
    // nothing; opening the partners again shows the socket dead.
    client.disconnectFromHost();
    // The relay marks the history dead once the client has gone.
    ASSERT_TRUE(tsytest::WaitUntil([&] { return History()->mblnDead; }));
    // Clicking the port again collapses and empties each partners' node, so the socket node is
    // removed.
    main->tvwSockets_NodeClick(portKey);
    EXPECT_TRUE(tree->Expanded(portKey));
    EXPECT_FALSE(tree->Expanded(conKey));
    EXPECT_EQ(tree->Children(conKey), 0);
    EXPECT_FALSE(tree->Exists(pairKey));
    // Reopening rebuilds the socket node from the history, now "Dead (...)" with the disconnected
    // image.
    main->tvwSockets_NodeClick(conKey);
    ASSERT_TRUE(tree->Exists(pairKey));
    EXPECT_TRUE(tree->Text(pairKey).startsWith("Dead ("));
    EXPECT_TRUE(tree->Text(pairKey).endsWith(")"));
    EXPECT_EQ(tree->Image(pairKey), "SocketDisconnected");

    // Any new error fails the test and prints the log.
    EXPECT_EQ(Errors(), errorsBefore) << ErrorLog().toStdString();
}

TEST_F(TreeTest, RootClickPrunesEverythingAndReloadsThePorts)
{
    QTcpSocket client;
    Connect(client);
    main->tvwSockets_NodeClick(portKey);
    main->tvwSockets_NodeClick(conKey);
    main->tvwSockets_NodeClick(pairKey);
    main->tvwSockets_NodeClick(idleKey);   // a sibling branch: the relay's port closes
    EXPECT_FALSE(tree->Expanded(portKey));
    EXPECT_EQ(tree->Children(portKey), 0);

    main->tvwSockets_NodeClick(portKey);
    main->tvwSockets_NodeClick(conKey);
    // The root click drops every level below the ports and rebuilds the two port nodes, leaving
    // three nodes in all.
    main->tvwSockets_NodeClick("ROOT");
    EXPECT_TRUE(tree->Expanded("ROOT"));
    EXPECT_EQ(tree->Count(), 3);   // the root and its two ports, fresh
    EXPECT_FALSE(tree->Expanded(portKey));
    EXPECT_EQ(tree->Text(portKey), QString("Echo (%1)").arg(port));
    // The idle port's node is rebuilt with its not-listening suffix.
    EXPECT_EQ(tree->Text(idleKey), QString("Idle (%1) - Not Listening").arg(idlePort));
    EXPECT_EQ(main->mnodSelectedNode, "ROOT");
    EXPECT_FALSE(main->mnuSaveHistory->isEnabled());
    EXPECT_EQ(Errors(), errorsBefore) << ErrorLog().toStdString();
}

TEST_F(TreeTest, ClearAllDataClicksTheRootAndLeavesLiveRelaysIntact)
{
    QTcpSocket client;
    Connect(client);
    {
        // A second connection that sends one byte, gets it back and disconnects, so its history
        // ends dead.
        QTcpSocket finished;
        finished.connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(finished.waitForConnected(5000));
        finished.write("x");
        ASSERT_TRUE(tsytest::WaitUntil([&] { return finished.bytesAvailable() > 0; }));
        finished.disconnectFromHost();
        ASSERT_TRUE(tsytest::WaitUntil([&] {
            const auto& all = General::gobjLogging->mobjSocketPairHistory;
            // Histories are numbered from 1; the second belongs to the finished connection.
            return all.Count() == 2 && all.Item(2)->mblnDead;
        }));
    }
    main->tvwSockets_NodeClick(portKey);
    main->tvwSockets_NodeClick(conKey);
    main->tvwSockets_NodeClick(pairKey);
    ASSERT_TRUE(SaveButtonEnabled());

    // Clear All Data, found by object name, removes the dead history and returns the tree to the
    // root.
    main->findChild<QAction*>("mnuClearAllData")->trigger();
    // The live connection's history is the one kept.
    EXPECT_EQ(General::gobjLogging->mobjSocketPairHistory.Count(), 1);
    EXPECT_EQ(main->mnodSelectedNode, "ROOT");
    EXPECT_EQ(tree->SelectedKey(), "ROOT");
    EXPECT_FALSE(SaveButtonEnabled());
    EXPECT_FALSE(main->mnuSaveHistory->isEnabled());
    EXPECT_EQ(tree->Children(portKey), 0);

    // The live connection goes on relaying into its kept history.
    client.write("still here");
    QByteArray back;
    ASSERT_TRUE(tsytest::WaitUntil([&] { back += client.readAll(); return back.contains("still here"); }));
    EXPECT_FALSE(History()->mblnDead);
    EXPECT_EQ(Errors(), errorsBefore) << ErrorLog().toStdString();
}

TEST_F(TreeTest, APurgedSelectionFallsBackToItsNearestSurvivingParent)
{
    // The diagram view is switched on for this test; TearDown switches it off again.
    General::gblnConnectionDiagramView = true;
    QTcpSocket client;
    Connect(client);
    // Two pages of events, the second reached by the diagram's arrows.
    for (int round = 0; round < 20 && History()->mobjSocketPairEvents.Count() <= 20; ++round) {
        // One byte per round, each waited for until echoed; the loop stops once the history has
        // more than 20 events or after 20 rounds.
        client.write("x");
        ASSERT_TRUE(tsytest::WaitUntil([&] { return client.readAll() == "x"; }));
    }
    ASSERT_GT(History()->mobjSocketPairEvents.Count(), 20);
    // The event details window is shown so its title can be seen to fall back to "No Event".
    frmEventDetails* details = frmEventDetails::Instance();
    details->show();
    main->tvwSockets_NodeClick(portKey);
    main->tvwSockets_NodeClick(conKey);
    main->tvwSockets_NodeClick(pairKey);
    // tvwSockets_NodeClick does not move the highlight, so the test highlights the event itself
    // first.
    tree->Select(pairKey + "-2");   // as the user's own click highlights it
    main->tvwSockets_NodeClick(pairKey + "-2");
    ASSERT_FALSE(main->panDiagramOuter->isHidden());
    ASSERT_TRUE(SaveButtonEnabled());
    // Next is enabled because the events reach a second page.
    ASSERT_TRUE(main->barNavigation->findChild<QAction*>("Next")->isEnabled());
    ASSERT_NE(details->windowTitle(), "Event Details - No Event");
    client.disconnectFromHost();
    ASSERT_TRUE(tsytest::WaitUntil([&] { return History()->mblnDead; }));

    // A memory limit of 0 with discarding on lets the dead-socket sweep purge the dead history;
    // frmOptions is unloaded so its next load reads the new values.
    tsy::Settings::SaveSetting("Options", "MaxMemorySize", "0");
    tsy::Settings::SaveSetting("Options", "Discard", "1");
    frmOptions::Unload();
    // Called directly rather than waiting for the window's timer.
    General::gobjLogging->KillDeadSocketConnections();
    ASSERT_EQ(General::gobjLogging->mobjSocketPairHistory.Count(), 0);
    ASSERT_FALSE(tree->Exists(pairKey));
    // With the socket and its events gone, the clicked and highlighted node fall back to the
    // partners' node.
    EXPECT_EQ(main->mnodSelectedNode, conKey);
    EXPECT_EQ(tree->SelectedKey(), conKey);
    EXPECT_EQ(main->lblRealTime->text(), "Real time data for " + tree->Text(conKey));
    EXPECT_EQ(main->lblDetails->PanelText(1), "Details for " + tree->Text(conKey));
    // The purged connection's diagram and commands go, as a click on the
    // partners' node would leave them.
    EXPECT_TRUE(main->panDiagramOuter->isHidden());
    EXPECT_FALSE(main->mnuSaveHistory->isEnabled());
    EXPECT_FALSE(SaveButtonEnabled());
    for (const char* arrow : {"First", "Previous", "Next", "Last"})
        EXPECT_FALSE(main->barNavigation->findChild<QAction*>(arrow)->isEnabled()) << arrow;
    EXPECT_EQ(main->mobjCurrentHistory, nullptr);
    EXPECT_EQ(details->windowTitle(), "Event Details - No Event");
    EXPECT_EQ(details->lblDescription->text(), "Description: ");

    // Later connections refresh the titles from the partners' node, which the purge leaves.
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(next.waitForConnected(5000));
    // The new connection's history is the only one, since the purge left none.
    ASSERT_TRUE(tsytest::WaitUntil([&] { return General::gobjLogging->mobjSocketPairHistory.Count() == 1; }));
    EXPECT_EQ(main->mnodSelectedNode, conKey);
    EXPECT_EQ(main->lblRealTime->text(), "Real time data for " + tree->Text(conKey));

    // With the partners' node gone too, the port's node stands in.
    main->tvwSockets_NodeClick(conKey);
    // Removing the clicked partners' node moves the clicked node and the titles up to its port.
    tree->Remove(conKey);
    EXPECT_EQ(main->mnodSelectedNode, portKey);
    EXPECT_EQ(main->lblRealTime->text(), "Real time data for " + tree->Text(portKey));

    // A waiting socket the user clicked is moved, not removed, when its
    // request is routed or fails: it stays clicked and highlighted under its
    // new partners, with its events, its diagram and Save. (The failed one is
    // dead at once: no purge here.)
    tsy::Settings::SaveSetting("Options", "Discard", "0");
    // Unloaded so the cleared Discard setting is read again.
    frmOptions::Unload();
    // A second listening port using HTTP; its node is added by hand, with the port as its tag,
    // since the tree was built before this port existed.
    const int http = tsytest::ListenWithProtocol("HTTP");
    const QString httpKey = "PROTO" + QString::number(http);
    tree->Add("ROOT", httpKey, "Web", "Protocol");
    tree->SetTag(httpKey, QString::number(http));
    // A waiting socket's partners' key has the client's address but no server part yet: port 8080
    // gives "CON8080127.0.0.1".
    const QString waitingKey = "CON" + QString::number(http) + "127.0.0.1";
    for (const QString& server : {QString("127.0.0.1"), QString("<Error>")}) {
        const auto& histories = General::gobjLogging->mobjSocketPairHistory;
        const int count = histories.Count();
        QTcpSocket waiting;
        waiting.connectToHost(QHostAddress::LocalHost, quint16(http));
        ASSERT_TRUE(waiting.waitForConnected(5000));
        ASSERT_TRUE(tsytest::WaitUntil([&] { return histories.Count() == count + 1; }));
        // The new history is the last, at index count + 1.
        const QString key = histories.KeyAt(count + 1);
        main->tvwSockets_NodeClick(httpKey);
        // The waiting partners' node is opened so the socket's node exists to be clicked.
        main->tvwSockets_NodeClick(waitingKey);
        tree->Select(key);
        main->tvwSockets_NodeClick(key);
        ASSERT_FALSE(main->panDiagramOuter->isHidden());
        waiting.write(server == "<Error>"
                          ? QByteArray("GET http://nosuchhost.invalid/ HTTP/1.0\r\n\r\n")
                          : "GET http://127.0.0.1:" + QByteArray::number(echo.serverPort()) + "/ HTTP/1.0\r\n\r\n");
        // After routing the socket sits under the key ending in its server part, for example
        // "CON8080127.0.0.1<Error>".
        const QString partners = waitingKey + server;
        ASSERT_TRUE(tsytest::WaitUntil([&] { return histories.Item(key)->mstrRemoteServerIP == server; }));
        ASSERT_TRUE(tree->Exists(key)) << server.toStdString();
        EXPECT_EQ(tree->ParentKey(key), partners);
        EXPECT_EQ(main->mnodSelectedNode, key);
        EXPECT_EQ(tree->SelectedKey(), key);
        EXPECT_TRUE(tree->Expanded(partners));
        EXPECT_TRUE(tree->Expanded(key));
        // The moved node keeps one child per event.
        EXPECT_EQ(tree->Children(key), histories.Item(key)->mobjSocketPairEvents.Count());
        EXPECT_EQ(main->mobjCurrentHistory, histories.Item(key));
        EXPECT_FALSE(main->panDiagramOuter->isHidden());
        EXPECT_TRUE(SaveButtonEnabled());
        EXPECT_TRUE(main->mnuSaveHistory->isEnabled());
        // The titles name the socket (as it read when it moved: death adds its time).
        EXPECT_TRUE(("Real time data for " + tree->Text(key)).startsWith(main->lblRealTime->text()))
            << main->lblRealTime->text().toStdString();
        // Routed sockets read "Alive", failed ones "Dead With Error".
        EXPECT_TRUE(main->lblRealTime->text().startsWith(server == "<Error>" ? "Real time data for Dead With Error"
                                                                             : "Real time data for Alive"));
    }
    EXPECT_EQ(Errors(), errorsBefore) << ErrorLog().toStdString();
}

TEST_F(TreeTest, BranchClosedByItsSignReloadsWithoutClashes)
{
    QTcpSocket client;
    Connect(client);
    main->tvwSockets_NodeClick(portKey);
    main->tvwSockets_NodeClick(conKey);
    // The user closes the partners' node by its sign: its sockets stay behind.
    tree->SetExpanded(conKey, false);
    ASSERT_EQ(tree->Children(conKey), 1);
    // Clicking the partners' node that still holds its socket reloads it without adding the socket
    // twice.
    main->tvwSockets_NodeClick(conKey);
    EXPECT_TRUE(tree->Expanded(conKey));
    EXPECT_EQ(tree->ChildKeys(conKey), QStringList{pairKey});
    EXPECT_EQ(Errors(), errorsBefore) << ErrorLog().toStdString();

    // Double-click opens the node last clicked and loads nothing.
    tree->SetExpanded(conKey, false);
    // Double-click reopens the node last clicked, the partners' node here.
    main->tvwSockets_DblClick();
    EXPECT_TRUE(tree->Expanded(conKey));
    EXPECT_EQ(tree->Children(conKey), 1);

    // Opened by the user's sign, a branch shows what came while it was
    // closed, down its open children; the node last clicked, the list and
    // the diagram's history stay.
    main->tvwSockets_NodeClick(pairKey);
    // The list's row count before closing, to check that opening the branch leaves the list alone.
    const int rows = main->lvwDetails->Count();
    tree->collapseItem(tree->Node(pairKey));
    // Events shown at the moment the socket node is closed.
    const int closedWith = tree->Children(pairKey);
    // The echoed data adds events while the branch is closed.
    client.write("more");
    QByteArray back;
    ASSERT_TRUE(tsytest::WaitUntil([&] { back += client.readAll(); return back == "more"; }));
    ASSERT_GT(History()->mobjSocketPairEvents.Count(), closedWith);
    // Opening by the sign brings the children up to the full event count.
    tree->expandItem(tree->Node(pairKey));
    EXPECT_EQ(tree->Children(pairKey), History()->mobjSocketPairEvents.Count());
    EXPECT_EQ(main->lvwDetails->Count(), rows);

    // With the port closed, the second connection's socket node is not added.
    tree->collapseItem(tree->Node(portKey));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(second.waitForConnected(5000));
    second.write("x");
    ASSERT_TRUE(tsytest::WaitUntil([&] { return second.bytesAvailable() > 0; }));
    // The second connection's history is the second recorded.
    const QString secondKey = General::gobjLogging->mobjSocketPairHistory.KeyAt(2);
    EXPECT_FALSE(tree->Exists(secondKey));
    // Opening the port reloads down through the still-open partners' node, giving both sockets in
    // history order.
    tree->expandItem(tree->Node(portKey));
    EXPECT_EQ(tree->ChildKeys(conKey), (QStringList{pairKey, secondKey}));
    EXPECT_EQ(main->mnodSelectedNode, pairKey);
    EXPECT_EQ(main->mobjCurrentHistory, History());
    EXPECT_EQ(Errors(), errorsBefore) << ErrorLog().toStdString();
}

TEST_F(TreeTest, PopupItemsFollowTheNode)
{
    // A listening port: both port commands, no save, the port in the tag.
    EXPECT_TRUE(main->PreparePopup(portKey));
    // PreparePopup returns true when the node gets a pop-up, selects and clicks the node, and
    // keeps its tag, the port, in mstrPopupTag.
    EXPECT_EQ(main->mstrPopupTag, QString::number(port));
    EXPECT_EQ(tree->SelectedKey(), portKey);
    EXPECT_EQ(main->mnodSelectedNode, portKey);
    EXPECT_TRUE(main->mnuStopListening->isEnabled());
    EXPECT_TRUE(main->mnuProtocol->isEnabled());
    EXPECT_FALSE(main->mnuSaveHistoryPopUp->isEnabled());

    // An idle port: nothing to stop.
    EXPECT_TRUE(main->PreparePopup(idleKey));
    EXPECT_EQ(main->mstrPopupTag, QString::number(idlePort));
    EXPECT_FALSE(main->mnuStopListening->isEnabled());
    EXPECT_TRUE(main->mnuProtocol->isEnabled());

    // A socket: no port commands.
    QTcpSocket client;
    Connect(client);
    main->tvwSockets_NodeClick(portKey);
    main->tvwSockets_NodeClick(conKey);
    // A socket node gets a pop-up whose only enabled command here is Save.
    EXPECT_TRUE(main->PreparePopup(pairKey));
    EXPECT_EQ(tree->SelectedKey(), pairKey);
    EXPECT_GT(tree->Children(pairKey), 0);   // the right click clicked it too
    EXPECT_FALSE(main->mnuStopListening->isEnabled());
    EXPECT_FALSE(main->mnuProtocol->isEnabled());
    EXPECT_TRUE(main->mnuSaveHistoryPopUp->isEnabled());

    // The root, a partners' node and a one-shot FTP data port: clicked, no pop-up.
    EXPECT_FALSE(main->PreparePopup(conKey));
    EXPECT_EQ(main->mnodSelectedNode, conKey);
    // An FTP data port added by hand, keyed and tagged like a real port.
    tree->Add("ROOT", "PROTO5555", "FTP Data - Dynamically allocated (5555)", "Protocol");
    tree->SetTag("PROTO5555", "5555");
    EXPECT_FALSE(main->PreparePopup("PROTO5555"));
    // With no pop-up the tag keeps the last value stored, the idle port's.
    EXPECT_EQ(main->mstrPopupTag, QString::number(idlePort));
    EXPECT_FALSE(main->PreparePopup("ROOT"));
    // An unknown key gets no pop-up.
    EXPECT_FALSE(main->PreparePopup("no such node"));
    EXPECT_EQ(Errors(), errorsBefore) << ErrorLog().toStdString();
}

TEST_F(TreeTest, StopListeningStoresDontUseAndMarksTheNode)
{
    // The pop-up is prepared first so the command acts on this port.
    ASSERT_TRUE(main->PreparePopup(portKey));
    main->mnuStopListening->trigger();
    // The port's protocol setting becomes "<Don't use>".
    EXPECT_EQ(tsy::Settings::GetSetting("Protocols", QString::number(port)), "<Don't use>");
    EXPECT_TRUE(tree->Text(portKey).endsWith(") - Not Listening"));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    // The port no longer accepts connections.
    EXPECT_FALSE(client.waitForConnected(1000));
    ASSERT_TRUE(main->PreparePopup(portKey));
    // The stopped port is now idle, so Stop Listening is disabled.
    EXPECT_FALSE(main->mnuStopListening->isEnabled());
}

TEST_F(TreeTest, ProtocolShowsTheConfigurationWindowOnThatPort)
{
    ASSERT_TRUE(main->PreparePopup(idleKey));
    main->mnuProtocol->trigger();
    ASSERT_TRUE(frmConfigure::IsLoaded());
    frmConfigure* w = frmConfigure::Instance();
    EXPECT_TRUE(w->isVisible());
    // The configuration window is shown without a parent and is not modal.
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->parentWidget(), nullptr);
    // It opens on the port the pop-up was prepared for, with that port's stored protocol ticked.
    EXPECT_EQ(w->SelectedPort(), idlePort);
    EXPECT_EQ(w->CheckedProtocol(), "<Don't use>");
}

TEST_F(TreeTest, TreeSignalsReachTheHandlers)
{
    main->show();
    ASSERT_TRUE(tsytest::WaitUntil([&] { return main->isVisible(); }));
    tree->Select("ROOT");

    // A left click on a node is a node click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->Node(idleKey)).center());
    EXPECT_EQ(main->mnodSelectedNode, idleKey);
    EXPECT_TRUE(tree->Expanded(idleKey));
    // A double-click leaves what the click opened open.
    const QPoint root = tree->visualItemRect(tree->Node("ROOT")).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, root);
    // The double-click after the click leaves the root open with its two ports.
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, root);
    EXPECT_EQ(main->mnodSelectedNode, "ROOT");
    EXPECT_TRUE(tree->Expanded("ROOT"));
    EXPECT_EQ(tree->Children("ROOT"), 2);

    // A right click over a port opens the pop-up; over empty space nothing happens.
    const QPoint over = tree->visualItemRect(tree->Node(portKey)).center();
    // The signal is emitted directly at the port node's centre, as a right click there would raise
    // it.
    emit tree->customContextMenuRequested(over);
    EXPECT_EQ(main->mnodSelectedNode, portKey);
    EXPECT_EQ(main->mstrPopupTag, QString::number(port));
    EXPECT_TRUE(main->mnuPopup->isVisible());
    // Hidden so the next check starts with the pop-up closed.
    main->mnuPopup->hide();
    // A point near the bottom of the viewport, below the three nodes, where no node lies.
    emit tree->customContextMenuRequested(QPoint(5, tree->viewport()->height() - 2));
    EXPECT_EQ(main->mnodSelectedNode, portKey);
    EXPECT_FALSE(main->mnuPopup->isVisible());
}

} // namespace
