// A real Pass Through relay over loopback, as the history and the tree record it.
#include "HistoryFixture.h"
#include "common/ProxyFixtures.h"
#include "common/TestSupport.h"
#include "engine/Listening.h"
#include "platform/Settings.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace {

// Fixture with a live relay. An echo server and a pass-through port pointing at it are saved to
// settings, and a Listening object is wired into the globals so that relayed traffic lands in
// log's history and in tree.
class RelayHistory : public HistoryFixture {
protected:
    void SetUp() override
    {
        // The settings are saved before Listening is created and its sockets initialised, so the
        // relay opens the saved pass-through port.
        HistoryFixture::SetUp();
        ASSERT_TRUE(tsytest::ListenAsEcho(echo));
        port = tsytest::FreePort();
        tsytest::SavePassThroughPort(port, "127.0.0.1", echo.serverPort(), "Echo");
        General::gobjLogging = log.get();
        listening = new Listening;
        General::gobjListening = listening;
        listening->InitaliseListeningSockets();
        // Loading the protocols after the sockets exist gives the "PROTO<port>" node that the
        // first test reads as "Echo (<port>)".
        log->LoadAllProtocols(listening);
    }
    void TearDown() override
    {
        // TearDown runs in the reverse order of SetUp. The event loop is pumped for 50 ms after
        // the sockets close, and the globals are cleared before the Listening object is deleted.
        listening->DeInitaliseListeningSockets();
        tsytest::Pump(50);
        General::gobjListening = nullptr;
        General::gobjLogging = nullptr;
        delete listening;
        tsytest::ClearSettings();
        HistoryFixture::TearDown();
    }

    // The server the relay forwards to. Its address and port were saved as the pass-through
    // target.
    QTcpServer echo;
    Listening* listening = nullptr;
    // The relay's own local port, which clients connect to.
    int port = 0;
};

// One complete echo round trip, then checks on the finished history's fields, the order of its
// events and the branch a click would build.
TEST_F(RelayHistory, ClientClosesFirst)
{
    const QString p = QString::number(port);
    EXPECT_EQ(tree->Text("PROTO" + p), "Echo (" + p + ")");

    QByteArray payload;
    // 4096 bytes that cycle through all 256 byte values 16 times.
    for (int i = 0; i < 4096; ++i) payload.append(char(i % 256));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(payload);
    QByteArray back;
    // The echo may come back in several reads, so reads are added together until the whole payload
    // has returned.
    ASSERT_TRUE(tsytest::WaitUntil([&] { back += client.readAll(); return back.size() >= payload.size(); }));
    EXPECT_EQ(back, payload);
    // Taken before disconnecting and later compared with mlngRemoteClientPort.
    const int clientPort = client.localPort();
    client.disconnectFromHost();

    // Histories are indexed from 1 here. The wait ends only when exactly one connection exists and
    // it is dead.
    ASSERT_TRUE(tsytest::WaitUntil([&] {
        return log->mobjSocketPairHistory.Count() == 1 && log->mobjSocketPairHistory.Item(1)->mblnDead;
    }));
    const SocketPairHistory& h = *log->mobjSocketPairHistory.Item(1);
    EXPECT_EQ(h.mstrRemoteClientIP, "127.0.0.1");
    EXPECT_EQ(h.mstrRemoteServerIP, "127.0.0.1");
    EXPECT_EQ(h.mlngRemoteServerPort, echo.serverPort());
    EXPECT_EQ(h.mlngLocalServerPort, port);
    EXPECT_EQ(h.mlngRemoteClientPort, clientPort);
    // The echo server returns everything, so each direction carries the full 4096 bytes.
    EXPECT_EQ(h.mlngBytesC2S, payload.size());
    EXPECT_EQ(h.mlngBytesS2C, payload.size());
    EXPECT_EQ(h.mlngErrorNumber, 0);

    const auto& events = h.mobjSocketPairEvents;
    // At least four events: accept, connection attempt, success and client disconnect.
    ASSERT_GE(events.Count(), 4);
    EXPECT_EQ(events.Item(1)->mobjEventType, SocketEventType::LocalServerAcceptedConnection);
    EXPECT_EQ(events.Item(2)->mobjEventType, SocketEventType::ConnectionAttemptToRemoteServer);
    EXPECT_EQ(events.Item(2)->mstrDescription,
              "A connection request has been made to 127.0.0.1:" + QString::number(echo.serverPort()) + ".");
    int successes = 0;
    for (const auto& e : events) successes += e->mobjEventType == SocketEventType::ConnectionAttemptSuccessful;
    EXPECT_EQ(successes, 1);
    // Memory is the sum of the events' data sizes. With one history, the per-history total and the
    // log-wide total must both equal it.
    qint64 memory = 0;
    for (const auto& e : events) memory += e->mstrData.size();
    EXPECT_EQ(h.mlngMemoryAllocated, memory);
    EXPECT_EQ(log->mlngTotalMemoryAllocated, memory);
    EXPECT_EQ(log->mlngTotalEvents, events.Count());
    // The client closed first, so the last event records the local client's disconnect.
    EXPECT_EQ(events.Item(events.Count())->mobjEventType, SocketEventType::LocalClientDisconnected);

    // The branch as a click loads it.
    log->LoadAllCommsPartners(port);
    // Partners key is "CON", then the port, the client IP and the server IP, joined with no
    // separators.
    const QString partners = "CON" + p + "127.0.0.1127.0.0.1";
    ASSERT_TRUE(tree->Exists(partners));
    EXPECT_EQ(tree->Text(partners), log->GetConnectionName(h));
    EXPECT_TRUE(tree->Text(partners).startsWith("127.0.0.1")) << tree->Text(partners).toStdString();
    log->LoadAllConnections("127.0.0.1", "127.0.0.1", port);
    ASSERT_TRUE(tree->Exists("KEY1"));
    // KEY1 is the first history. Once dead, its text carries the time of death.
    EXPECT_EQ(tree->Text("KEY1"), "Dead (" + h.mstrTimeOfDeath + ")");
    EXPECT_EQ(tree->Image("KEY1"), "SocketDisconnected");
}

// Branches already open in the tree are updated live as the connection moves from accept to
// connect to close, with no reload.
TEST_F(RelayHistory, OpenBranchFollowsTheConnection)
{
    const QString p = QString::number(port);
    // Expanded before connecting, so nodes must appear without a click.
    tree->SetExpanded("PROTO" + p, true);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(tsytest::WaitUntil([&] { return log->mobjSocketPairHistory.Count() == 1; }));
    // Accepted: the provisional partners' node; connected: the final one.
    ASSERT_TRUE(tsytest::WaitUntil([&] { return tree->Exists("CON" + p + "127.0.0.1127.0.0.1"); }));
    // The provisional node, keyed by client IP only, is gone once the server connection completes.
    EXPECT_FALSE(tree->Exists("CON" + p + "127.0.0.1"));
    tree->SetExpanded("CON" + p + "127.0.0.1127.0.0.1", true);
    log->LoadAllConnections("127.0.0.1", "127.0.0.1", port);
    ASSERT_TRUE(tree->Exists("KEY1"));
    EXPECT_EQ(tree->Text("KEY1"), "Alive");
    log->LoadAllEvents("KEY1");
    tree->SetExpanded("KEY1", true);
    // Child count before any traffic, so the events added by "ping" can be counted.
    const int before = tree->Children("KEY1");

    client.write("ping");
    QByteArray back;
    ASSERT_TRUE(tsytest::WaitUntil([&] { back += client.readAll(); return back == "ping"; }));
    // The 4-byte round trip adds at least four events. Event children are keyed "KEY1-<n>", and
    // the first new one, at before+1, is the receive from the client.
    ASSERT_TRUE(tsytest::WaitUntil([&] { return tree->Children("KEY1") >= before + 4; }));
    EXPECT_EQ(tree->Text("KEY1-" + QString::number(before + 1)), "4 bytes of data has been received from the remote client.");

    client.disconnectFromHost();
    ASSERT_TRUE(tsytest::WaitUntil([&] { return tree->Text("KEY1").startsWith("Dead ("); }));
    // A dead, open node holds exactly one child per recorded event.
    EXPECT_EQ(tree->Children("KEY1"), log->mobjSocketPairHistory.Item(1)->mobjSocketPairEvents.Count());
}

// Two clients wait under their provisional node, which nobody has opened,
// so it holds no children; routed one after the other to two servers, each
// gets its partners' node, and the provisional node goes with the last. It
// stays for the one left waiting whether that is the newest request or the
// oldest one held.
TEST_F(RelayHistory, RequestsRoutedWhileAnotherWaitsEachGetTheirPartnersNode)
{
    // Two targets on different loopback addresses, so the partners keys differ by server IP.
    QTcpServer one, two;
    ASSERT_TRUE(one.listen(QHostAddress("127.0.0.1"), 0));
    ASSERT_TRUE(two.listen(QHostAddress("127.0.0.2"), 0));
    // An HTTP port routes each client by the absolute URL in its request.
    const int http = tsytest::ListenWithProtocol("HTTP");
    AddPortNode(http);
    const QString con = "CON" + QString::number(http) + "127.0.0.1";
    const QString other = "CON" + QString::number(http) + "127.0.0.3";
    // Builds a proxy-style HTTP/1.0 GET whose absolute URL names the target server's address and
    // port.
    const auto request = [](const QTcpServer& server) {
        return "GET http://" + server.serverAddress().toString().toLatin1() + ":"
            + QByteArray::number(server.serverPort()) + "/ HTTP/1.0\r\n\r\n";
    };
    // One at a time, so that the histories are held in this order.
    const auto join = [&](QTcpSocket& c, const char* from) {
        // Binding picks the client's IP. Waiting for count+1 before returning keeps the histories
        // in join order.
        const int count = log->mobjSocketPairHistory.Count();
        ASSERT_TRUE(c.bind(QHostAddress(from), 0));
        c.connectToHost(QHostAddress::LocalHost, quint16(http));
        ASSERT_TRUE(c.waitForConnected(5000));
        ASSERT_TRUE(tsytest::WaitUntil([&] { return log->mobjSocketPairHistory.Count() == count + 1; }));
    };
    QTcpSocket oldest, a, b, newest;
    join(oldest, "127.0.0.3");
    join(a, "127.0.0.1");
    join(b, "127.0.0.1");
    ASSERT_TRUE(tree->Exists(con));
    // Nobody has expanded the provisional node, so it has no children.
    ASSERT_EQ(tree->Children(con), 0);

    // Routing a gives the ".2" partners node, while con stays because b still waits.
    a.write(request(two));
    ASSERT_TRUE(tsytest::WaitUntil([&] { return tree->Exists(con + "127.0.0.2"); }));
    EXPECT_TRUE(tree->Exists(con));
    b.write(request(one));
    EXPECT_TRUE(tsytest::WaitUntil([&] { return tree->Exists(con + "127.0.0.1"); }));
    EXPECT_FALSE(tree->Exists(con));

    // The later request routed first, while the oldest history still waits.
    join(newest, "127.0.0.3");
    // The newer request is routed first. other must stay for the older one still waiting.
    newest.write(request(one));
    ASSERT_TRUE(tsytest::WaitUntil([&] { return tree->Exists(other + "127.0.0.1"); }));
    EXPECT_TRUE(tree->Exists(other));
    oldest.write(request(two));
    EXPECT_TRUE(tsytest::WaitUntil([&] { return tree->Exists(other + "127.0.0.2"); }));
    // Routing the last waiting client removes other.
    EXPECT_FALSE(tree->Exists(other));
}

// The default limits over many short real connections: the purge that runs
// with every 21st event keeps the history bounded and its totals exact.
TEST_F(RelayHistory, ManyShortConnectionsStayWithinTheDefaultLimits)
{
    // Baseline error count, compared again at the end.
    const int errors = ErrorEntries();
    const QByteArray payload(100, 'p');
    constexpr int kBatch = 25;
    // 2000 connections in 80 batches of 25.
    for (int done = 0; done < 2000; done += kBatch) {
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < kBatch; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, quint16(port));
            clients.back()->write(payload);
        }
        std::vector<QByteArray> back(kBatch);
        ASSERT_TRUE(tsytest::WaitUntil([&] {
            bool all = true;
            for (int i = 0; i < kBatch; ++i) {
                back[i] += clients[i]->readAll();
                all = all && back[i].size() >= payload.size();
            }
            return all;
        })) << "batch from " << done;
        for (auto& c : clients) c->disconnectFromHost();
        // Each batch must be fully dead before the next one starts, so the purge sees only closed
        // histories.
        ASSERT_TRUE(tsytest::WaitUntil([&] {
            for (const auto& h : log->mobjSocketPairHistory)
                if (!h->mblnDead) return false;
            return true;
        })) << "batch from " << done;
    }
    // The main window's timer pass, which would follow within 500 ms.
    log->KillDeadSocketConnections();

    // The defaults keep at most 100 histories and at least one.
    EXPECT_LE(log->mobjSocketPairHistory.Count(), 100);
    EXPECT_GT(log->mobjSocketPairHistory.Count(), 0);
    // The last key held is the 2000th connection's, so the newest history survives the purge.
    EXPECT_EQ(log->mobjSocketPairHistory.KeyAt(log->mobjSocketPairHistory.Count()), "KEY2000");
    // Total data memory stays within 400 KiB.
    EXPECT_LE(log->mlngTotalMemoryAllocated, 400 * 1024);
    qint64 events = 0, bytes = 0;
    for (const auto& h : log->mobjSocketPairHistory) {
        // Each history is capped at 200 events, and its memory equals the data it still holds.
        EXPECT_LE(h->mobjSocketPairEvents.Count(), 200);
        qint64 held = 0;
        for (const auto& e : h->mobjSocketPairEvents) held += e->mstrData.size();
        EXPECT_EQ(h->mlngMemoryAllocated, held);
        events += h->mobjSocketPairEvents.Count();
        bytes += held;
    }
    // Log-wide totals must match the sums over what survived the purge.
    EXPECT_EQ(log->mlngTotalEvents, events);
    EXPECT_EQ(log->mlngTotalMemoryAllocated, bytes);
    // No new error entries; the error log is printed on failure.
    EXPECT_EQ(ErrorEntries(), errors) << ErrorLog().toStdString();
}

} // namespace
