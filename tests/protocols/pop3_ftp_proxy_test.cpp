// POP3 and FTP through the proxy with real peers over loopback: a scripted
// POP3 server and Python's poplib; pyftpdlib as the FTP server with ftplib
// and raw control connections as clients.
#include "common/ProxyFixtures.h"
#include "common/TestSupport.h"

#include "engine/General.h"
#include "engine/Listening.h"
#include "engine/SocketPair.h"
#include "engine/frmError.h"
#include "history/Logging.h"
#include "platform/Runtime.h"
#include "platform/Settings.h"
#include "platform/Winsock.h"
#include "protocols/FtpRouting.h"
#include "protocols/ProtocolRelay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using tsytest::ListenWithProtocol;
using tsytest::Pump;
using tsytest::WaitUntil;
using tsytest::WholeErrorLog;

namespace {

const char kDataPortName[] = "FTP Data - Dynamically allocated";
const QString kPython = QStringLiteral("/usr/bin/python3");

QString ScriptPath(const char* name)
{
    return QDir(qEnvironmentVariable("TSY_SOURCE_DIR")).filePath(QStringLiteral("tests/protocols/") + QLatin1String(name));
}

// The error log is shared by the whole test program: new entries go in front.
QString gBaselineLog;
QString ErrorLog()
{
    const QString all = WholeErrorLog();
    return all.left(all.size() - gBaselineLog.size());
}

QByteArray RandomBytes(int n)
{
    QByteArray b(n, '\0');
    auto* gen = QRandomGenerator::global();
    for (int i = 0; i < n; ++i) b[i] = char(gen->bounded(256));
    return b;
}

// The draw that makes the data port come out as p.
double DrawFor(int p) { return double(p - FtpRouting::kDataPortLow) / double(FtpRouting::kDataPortHigh - FtpRouting::kDataPortLow); }

// A port in the data-port range that nothing listens on right now.
int FreeDataPort(int avoid = 0)
{
    for (int tries = 0; tries < 200; ++tries) {
        const int p = int(QRandomGenerator::global()->bounded(FtpRouting::kDataPortLow, FtpRouting::kDataPortHigh + 1));
        if (p == avoid) continue;
        QTcpServer s;
        if (s.listen(QHostAddress::AnyIPv4, quint16(p))) return p;
    }
    return 0;
}

// The engine objects a connection needs, with a private port table.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tsytest::ClearSettings();
        tsy::Runtime::SetRandomSource({});
        gBaselineLog = WholeErrorLog();
        tsytest::StartEngine();
    }

    void TearDown() override
    {
        tsy::Runtime::SetRandomSource({});
        tsytest::StopEngine();
    }

    // A POP3 port whose mail server listens on serverPort.
    static int ListenPop3To(int serverPort)
    {
        const int port = ListenWithProtocol(QStringLiteral("POP3"));
        tsy::Settings::SaveSetting(QStringLiteral("Protocols\\POP3\\Port %1").arg(port), QStringLiteral("Port"),
                                   QString::number(serverPort));
        return port;
    }

    static QList<int> DataPorts()
    {
        QList<int> ports;
        for (const auto& kv : tsy::Settings::GetAllSettings(QStringLiteral("Protocols")))
            if (kv.second == QLatin1String(kDataPortName)) ports << kv.first.toInt();
        return ports;
    }

    static bool IsListening(int port)
    {
        const QString key = QStringLiteral("KEY") + QString::number(port);
        auto& col = General::gobjListening->mcolListeningSocket;
        return col.Exists(key) && col.Item(key) && col.Item(key)->State() == tsy::Winsock::sckListening;
    }

    // Whether a socket of this process listens on the port, read from the
    // system's socket tables: connecting to find out could reach, and use
    // up, a data port that another program running beside us opened there.
    static bool ListensHere(int port)
    {
        QSet<QByteArray> ours;
        for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            const QByteArray path = "/proc/self/fd/" + fd.toLatin1();
            if (::readlink(path.constData(), target, sizeof target - 1) > 0 && qstrncmp(target, "socket:[", 8) == 0)
                ours.insert(QByteArray(target + 8).chopped(1));
        }
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile f{QString::fromLatin1(table)};
            if (!f.open(QIODevice::ReadOnly)) continue;
            f.readLine();   // the heading
            while (!f.atEnd()) {
                const QList<QByteArray> cols = f.readLine().simplified().split(' ');
                // local address:port, state (0A: listening), inode
                if (cols.size() > 9 && cols[3] == "0A" && cols[1].split(':').last().toInt(nullptr, 16) == port
                    && ours.contains(cols[9]))
                    return true;
            }
        }
        return false;
    }
};

// ---- a scripted POP3 server -----------------------------------------------------

class ScriptedPop3 : public QObject {
public:
    QByteArray preGreeting;                       // sent at once, before the greeting
    QByteArray greeting = "+OK scripted ready\r\n";
    int greetingDelayMs = 0;
    QByteArray message;                           // RETR 1, as sent (dot-stuffed)
    QByteArray received;
    QByteArray receivedBeforeGreeting;
    bool greeted = false;
    int connections = 0;

    ScriptedPop3()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            sock = server.nextPendingConnection();
            ++connections;
            connect(sock, &QTcpSocket::readyRead, this, [this] { OnData(); });
            if (!preGreeting.isEmpty()) sock->write(preGreeting);
            QTimer::singleShot(greetingDelayMs, this, [this] {
                if (!sock) return;
                greeted = true;
                sock->write(greeting);
                OnData();
            });
        });
    }
    int Port() const { return server.serverPort(); }

private:
    void OnData()
    {
        const QByteArray d = sock->readAll();
        received += d;
        if (!greeted) {
            receivedBeforeGreeting += d;
            return;
        }
        pending += d;
        qsizetype nl;
        while ((nl = pending.indexOf("\r\n")) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 2);
            Answer(line);
        }
    }
    void Answer(const QByteArray& line)
    {
        const QByteArray cmd = line.split(' ').first().toUpper();
        if (cmd == "USER") sock->write("+OK user accepted\r\n");
        else if (cmd == "PASS") sock->write("+OK maildrop ready\r\n");
        else if (cmd == "STAT") sock->write("+OK 1 " + QByteArray::number(message.size()) + "\r\n");
        else if (cmd == "LIST") sock->write("+OK 1 messages\r\n1 " + QByteArray::number(message.size()) + "\r\n.\r\n");
        else if (cmd == "RETR") sock->write("+OK message follows\r\n" + message + ".\r\n");
        else if (cmd == "QUIT") {
            sock->write("+OK bye\r\n");
            sock->disconnectFromHost();
        } else sock->write("-ERR unknown\r\n");
    }

    QTcpServer server;
    QPointer<QTcpSocket> sock;
    QByteArray pending;
};

// A raw client that can also wait for whole lines.
struct RawClient : tsytest::RawClient {
    using tsytest::RawClient::RawClient;
    // Waits for the next whole line after `from` and returns it.
    QByteArray LineAfter(qsizetype from, int ms = 5000)
    {
        WaitUntil([&] { return got.indexOf("\r\n", from) >= 0; }, ms);
        const qsizetype nl = got.indexOf("\r\n", from);
        return nl < 0 ? QByteArray() : got.mid(from, nl + 2 - from);
    }
};

constexpr char kMessageHead[] = "From: a@example.org\r\nSubject: bytes\r\n\r\nbody \xe9\xff\x80 end\r\n";
const QByteArray kMessage = QByteArray(kMessageHead, sizeof kMessageHead - 1)
    + QByteArray("..dot line\r\nlast\r\n");

TEST_F(ProxyTest, Pop3GreetsRoutesAndHoldsTheCommandUntilTheServerGreets)
{
    ScriptedPop3 server;
    server.message = kMessage;
    server.greetingDelayMs = 400;
    const int port = ListenPop3To(server.Port());

    RawClient client(port);
    ASSERT_TRUE(client.WaitFor("+OK\r\n"));
    Pump(100);
    EXPECT_EQ(client.got, "+OK\r\n");
    EXPECT_EQ(server.connections, 0);   // our own greeting, no server yet

    client.Send("USER bob#127.0.0.1\r\n");
    ASSERT_TRUE(WaitUntil([&] { return server.connections == 1; }));
    // Sent while the command is held: it must queue behind it.
    client.Send("PASS secret\r\n");
    ASSERT_TRUE(client.WaitFor("+OK maildrop ready\r\n"));
    EXPECT_TRUE(server.receivedBeforeGreeting.isEmpty());
    EXPECT_EQ(server.received, "USER bob\r\nPASS secret\r\n");
    EXPECT_EQ(client.got, "+OK\r\n+OK user accepted\r\n+OK maildrop ready\r\n");   // no server greeting

    qsizetype mark = client.got.size();
    client.Send("LIST\r\n");
    ASSERT_TRUE(client.WaitFor("\r\n.\r\n"));
    EXPECT_EQ(client.got.mid(mark), "+OK 1 messages\r\n1 " + QByteArray::number(kMessage.size()) + "\r\n.\r\n");
    mark = client.got.size();
    client.Send("RETR 1\r\n");
    const QByteArray expected = "+OK message follows\r\n" + kMessage + ".\r\n";
    ASSERT_TRUE(WaitUntil([&] { return client.got.size() >= mark + expected.size(); }));
    EXPECT_EQ(client.got.mid(mark), expected);
    client.Send("QUIT\r\n");
    EXPECT_TRUE(client.WaitFor("+OK bye\r\n"));
    EXPECT_TRUE(WaitUntil([&] { return client.sock.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

TEST_F(ProxyTest, Pop3RelaysANegativeFirstReplyAndKeepsWaiting)
{
    ScriptedPop3 server;
    server.preGreeting = "-ERR not yet\r\n";
    server.greetingDelayMs = 400;
    const int port = ListenPop3To(server.Port());

    RawClient client(port);
    ASSERT_TRUE(client.WaitFor("+OK\r\n"));
    client.Send("USER bob#127.0.0.1\r\n");
    ASSERT_TRUE(client.WaitFor("-ERR not yet\r\n"));
    EXPECT_FALSE(server.greeted);
    EXPECT_TRUE(server.received.isEmpty());   // still held
    ASSERT_TRUE(client.WaitFor("+OK user accepted\r\n"));
    EXPECT_EQ(client.got, "+OK\r\n-ERR not yet\r\n+OK user accepted\r\n");
    EXPECT_EQ(server.received, "USER bob\r\n");
}

// Commands before the login get the proxy's own one-line reply, one per
// whole line, and are never routed; QUIT before the login closes.
TEST_F(ProxyTest, CommandsBeforeTheLoginAreAnsweredByTheProxy)
{
    ScriptedPop3 server;
    const int port = ListenPop3To(server.Port());
    const QByteArray pop3Refusal = "-ERR Tessaly: log in first with USER name#mailserver\r\n";
    RawClient client(port);
    ASSERT_TRUE(client.WaitFor("+OK\r\n"));
    // The second command comes in two pieces, the second with the login.
    client.Send("NOOP\r\nCA");
    ASSERT_TRUE(client.WaitFor(pop3Refusal));
    client.Send("PA\r\nUSER bob#127.0.0.1\r\n");
    ASSERT_TRUE(client.WaitFor("+OK user accepted\r\n"));
    EXPECT_EQ(client.got, "+OK\r\n" + pop3Refusal + pop3Refusal + "+OK user accepted\r\n");
    EXPECT_EQ(server.received, "USER bob\r\n");

    RawClient quitter(port);
    ASSERT_TRUE(quitter.WaitFor("+OK\r\n"));
    quitter.Send("quit\r\nUSER bob#127.0.0.1\r\n");
    ASSERT_TRUE(WaitUntil([&] { return quitter.closed; }));
    EXPECT_EQ(quitter.got, "+OK\r\n+OK\r\n");
    EXPECT_EQ(server.connections, 1);

    // FTP: the line naming no host is not taken for one.
    RawClient ftp(ListenWithProtocol(QStringLiteral("FTP")));
    ASSERT_TRUE(ftp.WaitFor("220 Tessaly FTP Server\r\n"));
    ftp.Send("AUTH TLS\r\nfeat\r\n");
    const QByteArray ftpRefusal = "530 Tessaly: log in first with USER user@host\r\n";
    ASSERT_TRUE(ftp.WaitFor(ftpRefusal + ftpRefusal));
    ftp.Send("QUIT\r\n");
    ASSERT_TRUE(WaitUntil([&] { return ftp.closed; }));
    EXPECT_EQ(ftp.got, "220 Tessaly FTP Server\r\n" + ftpRefusal + ftpRefusal + "221 Tessaly: goodbye\r\n");
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

// A client that floods line ends before its login and reads none of the
// replies: what waits unsent for it in the proxy stays within the bound
// (the proxy stops reading meanwhile), and once it reads, every line has had
// its reply and the login queued behind them routes.
TEST_F(ProxyTest, RepliesBeforeTheLoginToAClientThatDoesNotReadStayBounded)
{
    struct Case {
        QString protocol;
        QByteArray greeting, refusal, serverGreeting, login, forwarded;
    };
    const QList<Case> cases = {
        {QStringLiteral("FTP"), "220 Tessaly FTP Server\r\n", "530 Tessaly: log in first with USER user@host\r\n",
         "220 scripted\r\n", "USER alice@127.0.0.1:%1\r\n", "USER alice\r\n"},
        {QStringLiteral("POP3"), "+OK\r\n", "-ERR Tessaly: log in first with USER name#mailserver\r\n",
         "+OK scripted ready\r\n", "USER bob#127.0.0.1\r\n", "USER bob\r\n"},
    };
    constexpr int kLines = 128 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol.toStdString());
        ScriptedPop3 server;
        server.greeting = c.serverGreeting;
        const int port = c.protocol == QLatin1String("POP3") ? ListenPop3To(server.Port()) : ListenWithProtocol(c.protocol);
        auto& pairs = General::gobjListening->mobjSocketPairs;
        const int before = pairs.Count();
        // A small receive window, so that the kernel takes little of the
        // replies off the proxy's hands.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        const int window = 8192;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ASSERT_TRUE(WaitUntil([&] { return pairs.Count() == before + 1; }));
        const QPointer<SocketPair> pair = pairs.Item(pairs.Count());
        const auto relay = std::dynamic_pointer_cast<ProtocolRelay>(pair->mobjProtocolHandler);
        ASSERT_TRUE(relay);

        const QByteArray stream = QByteArray(kLines, '\n') + QByteArray(c.login).replace("%1", QByteArray::number(server.Port()));
        const QByteArray want = c.greeting + c.refusal.repeated(kLines) + "+OK user accepted\r\n";
        QByteArray got;
        qint64 sent = 0;
        qint64 most = 0;
        bool reading = false;
        char block[65536];
        QElapsedTimer t;
        t.start();
        while (got.size() < want.size() && t.elapsed() < 60000) {
            bool blocked = false;
            if (sent < stream.size()) {
                const ssize_t n = ::send(fd, stream.constData() + sent, size_t(stream.size() - sent), MSG_NOSIGNAL);
                if (n > 0) sent += n;
                blocked = n < 0;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (pair && relay) most = std::max(most, relay->S2CBufferedBytes() + pair->sckServer->BytesToWrite());
            // The client reads once it has sent everything, or once it can
            // send no more because the proxy has stopped reading.
            reading = reading || sent == stream.size() || (blocked && pair && pair->sckServer->ReadingPaused());
            for (ssize_t n; reading && (n = ::recv(fd, block, sizeof block, 0)) > 0;) got.append(block, qsizetype(n));
        }
        ::close(fd);
        EXPECT_LE(most, ProtocolRelay::kRepliesBeforeLoginBytes + c.refusal.size());
        EXPECT_EQ(sent, stream.size());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        EXPECT_EQ(server.received, c.forwarded);
    }
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

// curl asks for the capabilities (CAPA) before it logs in.
TEST_F(ProxyTest, Pop3WithCurl)
{
    ScriptedPop3 server;
    server.message = kMessage;
    const int port = ListenPop3To(server.Port());
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-v"), QStringLiteral("--max-time"),
                                        QStringLiteral("30"), QStringLiteral("pop3://bob%23127.0.0.1:secret@127.0.0.1:")
                                            + QString::number(port) + QStringLiteral("/1")});
    ASSERT_TRUE(WaitUntil([&] { return curl.state() == QProcess::NotRunning; }, 40000));
    const QByteArray trace = curl.readAllStandardError();
    ASSERT_EQ(curl.exitCode(), 0) << trace.toStdString();
    QByteArray want = kMessage;
    want.replace("\r\n..dot", "\r\n.dot");
    EXPECT_EQ(curl.readAllStandardOutput(), want);
    EXPECT_TRUE(trace.contains("> CAPA\r\n< -ERR Tessaly: ")) << trace.toStdString();
    EXPECT_TRUE(server.received.startsWith("USER bob\r\n")) << server.received.toStdString();
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

TEST_F(ProxyTest, Pop3WithPoplib)
{
    ScriptedPop3 server;
    server.message = kMessage;
    const int port = ListenPop3To(server.Port());
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("msg.bin"));
    QProcess py;
    py.start(kPython, {ScriptPath("pop3_client.py"), QString::number(port), QStringLiteral("bob#127.0.0.1"), out});
    ASSERT_TRUE(WaitUntil([&] { return py.state() == QProcess::NotRunning; }, 30000));
    const QByteArray stdoutText = py.readAllStandardOutput();
    ASSERT_EQ(py.exitCode(), 0) << stdoutText.toStdString() << py.readAllStandardError().toStdString();
    EXPECT_TRUE(stdoutText.startsWith("+OK\n")) << stdoutText.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // poplib removes the dot-stuffing and the last line end.
    QByteArray want = kMessage;
    want.replace("\r\n..dot", "\r\n.dot");
    want.chop(2);
    EXPECT_EQ(f.readAll(), want);
    EXPECT_EQ(server.received.left(10), "USER bob\r\n");
}

// ---- FTP with pyftpdlib -----------------------------------------------------------

class FtpProxyTest : public ProxyTest {
protected:
    void SetUp() override
    {
        ProxyTest::SetUp();
        ASSERT_TRUE(root.isValid());
        big = RandomBytes(3 * 1024 * 1024 + 17);
        QFile f(root.filePath(QStringLiteral("big.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(big);
        f.close();
        server.start(kPython, {ScriptPath("ftp_server.py"), root.path()});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(WaitUntil([&] { return server.canReadLine() || server.state() == QProcess::NotRunning; }))
            << server.readAllStandardError().toStdString();
        serverPort = server.readLine().trimmed().toInt();
        ASSERT_GT(serverPort, 0) << server.readAllStandardError().toStdString();
        proxyPort = ListenWithProtocol(QStringLiteral("FTP"));
    }

    void TearDown() override
    {
        server.kill();
        server.waitForFinished(5000);
        ProxyTest::TearDown();
    }

    // Runs ftp_client.py in the given mode; returns its standard output.
    QByteArray RunFtplib(const QString& mode, const QString& remoteUp, const QByteArray& up)
    {
        const QString upPath = work.filePath(QStringLiteral("up-") + mode);
        QFile f(upPath);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(up);
        f.close();
        QProcess py;
        py.start(kPython, {ScriptPath("ftp_client.py"), QString::number(proxyPort), QString::number(serverPort), mode,
                           QStringLiteral("big.bin"), work.filePath(QStringLiteral("down-") + mode), upPath, remoteUp});
        EXPECT_TRUE(WaitUntil([&] { return py.state() == QProcess::NotRunning; }, 60000));
        const QByteArray out = py.readAllStandardOutput();
        EXPECT_EQ(py.exitCode(), 0) << out.toStdString() << py.readAllStandardError().toStdString();
        return out;
    }

    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // A logged-in raw control connection through the proxy.
    std::unique_ptr<RawClient> LoggedIn()
    {
        auto c = std::make_unique<RawClient>(proxyPort);
        EXPECT_TRUE(c->WaitFor("220 Tessaly FTP Server\r\n"));
        c->Send("USER alice@127.0.0.1:" + QByteArray::number(serverPort) + "\r\n");
        EXPECT_TRUE(c->WaitFor("331 "));
        c->Send("PASS secret\r\n");
        EXPECT_TRUE(c->WaitFor("230 "));
        EXPECT_FALSE(c->got.contains("pyftpdlib test server ready"));   // the server's greeting is swallowed
        return c;
    }

    QTemporaryDir root;
    QTemporaryDir work;
    QProcess server;
    int serverPort = 0;
    int proxyPort = 0;
    QByteArray big;
};

TEST_F(FtpProxyTest, PassiveDownloadAndUploadAreByteExactAndEachDataPortServesOnce)
{
    const QByteArray up = RandomBytes(2 * 1024 * 1024 + 5);
    const QByteArray out = RunFtplib(QStringLiteral("passive"), QStringLiteral("up-passive.bin"), up);
    EXPECT_TRUE(out.startsWith("220 Tessaly FTP Server")) << out.toStdString();
    EXPECT_EQ(ReadFile(work.filePath(QStringLiteral("down-passive"))), big);
    EXPECT_EQ(ReadFile(root.filePath(QStringLiteral("up-passive.bin"))), up);

    const QList<int> ports = DataPorts();
    ASSERT_EQ(ports.size(), 2);   // one per transfer
    for (int p : ports) {
        SCOPED_TRACE(p);
        EXPECT_GE(p, 1024);
        EXPECT_LE(p, 5000);
        EXPECT_EQ(tsy::Settings::GetSetting(QStringLiteral("PortsInUse"), QString::number(p)), kDataPortName);
        EXPECT_EQ(tsy::Settings::GetSetting(QStringLiteral("Protocols\\Pass Through\\Port %1").arg(p), QStringLiteral("Server")),
                  "127.0.0.1");
        EXPECT_FALSE(IsListening(p));
        EXPECT_FALSE(ListensHere(p));
    }
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

TEST_F(FtpProxyTest, ActiveModeTransfersThroughRewrittenPortCommands)
{
    const QByteArray up = RandomBytes(1024 * 1024 + 3);
    RunFtplib(QStringLiteral("active"), QStringLiteral("up-active.bin"), up);
    EXPECT_EQ(ReadFile(work.filePath(QStringLiteral("down-active"))), big);
    EXPECT_EQ(ReadFile(root.filePath(QStringLiteral("up-active.bin"))), up);
    const QList<int> ports = DataPorts();
    ASSERT_EQ(ports.size(), 2);
    for (int p : ports) {
        EXPECT_FALSE(IsListening(p));
        EXPECT_FALSE(ListensHere(p));
    }
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

TEST_F(FtpProxyTest, PassiveDownloadWithCurl)
{
    QProcess curl;
    const QString out = work.filePath(QStringLiteral("curl.bin"));
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--max-time"), QStringLiteral("30"),
                                        QStringLiteral("--disable-epsv"),
                                        // The user "alice@127.0.0.1:<server port>", escaped in the URL.
                                        QStringLiteral("ftp://alice%40127.0.0.1%3A") + QString::number(serverPort)
                                            + QStringLiteral(":secret@127.0.0.1:") + QString::number(proxyPort)
                                            + QStringLiteral("/big.bin"),
                                        QStringLiteral("-o"), out});
    ASSERT_TRUE(WaitUntil([&] { return curl.state() == QProcess::NotRunning; }, 40000));
    ASSERT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().toStdString();
    EXPECT_EQ(ReadFile(out), big);
}

// lftp with its defaults asks for FEAT and AUTH TLS before it logs in.
TEST_F(FtpProxyTest, LftpDownloadAndUploadAreByteExact)
{
    const QByteArray up = RandomBytes(1024 * 1024 + 9);
    const QString upPath = work.filePath(QStringLiteral("up-lftp"));
    QFile f(upPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(up);
    f.close();
    const QString down = work.filePath(QStringLiteral("down-lftp"));
    QProcess lftp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), work.path());   // no settings or history of the user's
    lftp.setProcessEnvironment(env);
    lftp.setProcessChannelMode(QProcess::MergedChannels);
    lftp.start(QStringLiteral("lftp"),
               {QStringLiteral("-d"), QStringLiteral("-e"),
                QStringLiteral("set net:max-retries 1; set net:timeout 10; get big.bin -o %1; put %2 -o up-lftp.bin; bye")
                    .arg(down, upPath),
                QStringLiteral("-u"), QStringLiteral("alice@127.0.0.1:%1,secret").arg(serverPort), QStringLiteral("-p"),
                QString::number(proxyPort), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(WaitUntil([&] { return lftp.state() == QProcess::NotRunning; }, 60000));
    const QByteArray trace = lftp.readAll();
    EXPECT_TRUE(ReadFile(down) == big) << trace.toStdString();
    EXPECT_TRUE(ReadFile(root.filePath(QStringLiteral("up-lftp.bin"))) == up);
    for (const QByteArray command : {"FEAT", "AUTH TLS"})
        EXPECT_TRUE(trace.contains("---> " + command + "\n<--- 530 Tessaly: ")) << trace.toStdString();
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

// curl's defaults try EPSV first, and -P - tries EPRT first: both are
// declined, and the transfer falls back to PASV or PORT through a data port.
TEST_F(FtpProxyTest, CurlsExtendedModesAreDeclinedAndTheFileGoesThroughADataPort)
{
    struct Recording {
        Recording() { General::gblnLoggingEnabled = true; }
        ~Recording() { General::gblnLoggingEnabled = false; }
    } recording;
    tsy::Settings::SaveSetting(QStringLiteral("Options"), QStringLiteral("Discard"), QStringLiteral("0"));
    tsytest::KeepAllEvents();
    const auto& histories = General::gobjLogging->mobjSocketPairHistory;
    for (const bool active : {false, true}) {
        const QByteArray command = active ? "EPRT" : "EPSV";
        SCOPED_TRACE(command.toStdString());
        const int before = histories.Count();
        const QList<int> portsBefore = DataPorts();
        const QString out = work.filePath(QStringLiteral("curl-") + QString::fromLatin1(command));
        QStringList args{QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-v"), QStringLiteral("--max-time"),
                         QStringLiteral("30"),
                         QStringLiteral("ftp://alice%40127.0.0.1%3A") + QString::number(serverPort)
                             + QStringLiteral(":secret@127.0.0.1:") + QString::number(proxyPort) + QStringLiteral("/big.bin"),
                         QStringLiteral("-o"), out};
        if (active) args << QStringLiteral("-P") << QStringLiteral("-");
        QProcess curl;
        curl.start(QStringLiteral("curl"), args);
        ASSERT_TRUE(WaitUntil([&] { return curl.state() == QProcess::NotRunning; }, 40000));
        const QByteArray trace = curl.readAllStandardError();
        ASSERT_EQ(curl.exitCode(), 0) << trace.toStdString();
        EXPECT_TRUE(ReadFile(out) == big);
        // The extended command was the client's first choice and got our refusal.
        const qsizetype asked = trace.indexOf("> " + command);
        const qsizetype declined = trace.indexOf("< 502 Tessaly: ");
        EXPECT_TRUE(asked >= 0 && declined > asked) << trace.toStdString();

        // The control connection: the command as received and the refusal as
        // the proxy's own send; the server never got it.
        const auto control = histories.Item(before + 1);
        ASSERT_TRUE(control);
        bool received = false, refused = false, forwarded = false;
        for (const auto& e : control->mobjSocketPairEvents) {
            received = received || (e->mobjEventType == SocketEventType::ServerBytesReceived && e->mstrData.startsWith(command));
            refused = refused || (e->mobjEventType == SocketEventType::ServerBytesSendStart && e->mstrData.startsWith("502 Tessaly: "));
            forwarded = forwarded || (e->mobjEventType == SocketEventType::ClientBytesSendStart && e->mstrData.contains(command));
        }
        EXPECT_TRUE(received);
        EXPECT_TRUE(refused);
        EXPECT_FALSE(forwarded);

        // The file's bytes are recorded on a one-shot data port, as they came
        // from the server (which connects to that port in active mode).
        QList<int> newPorts = DataPorts();
        for (int p : portsBefore) newPorts.removeAll(p);
        ASSERT_EQ(newPorts.size(), 1);
        const int type = active ? SocketEventType::ServerBytesReceived : SocketEventType::ClientBytesReceived;
        QByteArray recorded;
        ASSERT_TRUE(WaitUntil([&] {
            recorded.clear();
            for (int i = before + 1; i <= histories.Count(); ++i) {
                const auto h = histories.Item(i);
                if (h->mlngWasListeningOnPort != newPorts[0]) continue;
                for (const auto& e : h->mobjSocketPairEvents)
                    if (e->mobjEventType == type) recorded += e->mstrData;
            }
            return recorded.size() >= big.size();
        }));
        EXPECT_TRUE(recorded == big);
        EXPECT_FALSE(IsListening(newPorts[0]));
    }
}

TEST_F(FtpProxyTest, ExtendedCommandsAreAnsweredByTheProxyInAnyLetterCase)
{
    auto c = LoggedIn();
    for (const QByteArray cmd : {"EPSV\r\n", "epsv ALL\r\n", "EpRt |1|127.0.0.1|4000|\r\n"}) {
        SCOPED_TRACE(cmd.toStdString());
        const qsizetype mark = c->got.size();
        c->Send(cmd);
        EXPECT_TRUE(c->LineAfter(mark).startsWith("502 Tessaly: "));
    }
    // With the next command in the same chunk: refused, then that one answered
    // by the server, which never saw the extended command.
    const qsizetype mark = c->got.size();
    c->Send("EPSV\r\nNOOP\r\n");
    const QByteArray first = c->LineAfter(mark);
    EXPECT_TRUE(first.startsWith("502 Tessaly: "));
    EXPECT_TRUE(c->LineAfter(mark + first.size()).startsWith("200 "));
    Pump(200);
    EXPECT_EQ(c->got.count("\r\n"), c->got.left(mark).count("\r\n") + 2);
    EXPECT_TRUE(DataPorts().isEmpty());
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

TEST_F(FtpProxyTest, ExtendedCommandsAreDeclinedAlsoWhileTheClientsCommandsAreStalled)
{
    auto c = LoggedIn();
    ASSERT_EQ(General::gobjListening->mobjSocketPairs.Count(), 1);
    const QPointer<SocketPair> pair = General::gobjListening->mobjSocketPairs.Item(1);
    ASSERT_TRUE(pair);
    // Client-to-server data stalls far longer than the test runs.
    pair->mintDataToDangle = 0;
    pair->mlngTimeDuringDangle = 600000;
    pair->tmrDangleStartTimer_Timer();
    ASSERT_TRUE(pair->IsDanglingCurrentlyOn(true));
    // Held, the command would reach the server once the stall ends and open a
    // data connection around the proxy; it is answered at once instead.
    const qsizetype mark = c->got.size();
    c->Send("EPSV\r\n");
    EXPECT_TRUE(c->LineAfter(mark).startsWith("502 Tessaly: "));
}

TEST_F(FtpProxyTest, AFailingDataPortIsAnswered451AndLeavesNoSettings)
{
    auto c = LoggedIn();
    // Every draw hits a port another program listens on.
    const int blocked = FreeDataPort();
    ASSERT_GT(blocked, 0);
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, quint16(blocked)));
    int draws = 0;
    tsy::Runtime::SetRandomSource([&] {
        ++draws;
        return DrawFor(blocked);
    });
    const qsizetype mark = c->got.size();
    c->Send("PASV\r\n");
    const QByteArray reply = c->LineAfter(mark);
    EXPECT_TRUE(reply.startsWith("451 Tessaly: ")) << reply.toStdString();
    EXPECT_EQ(draws, 10);
    EXPECT_TRUE(DataPorts().isEmpty());
    EXPECT_FALSE(tsy::Settings::KeyExists(QStringLiteral("PortsInUse"), QString::number(blocked)));
    const QString log = ErrorLog();
    EXPECT_TRUE(log.contains("An error occurred while attempting to listen on an Ephemeral port (a short-lived random port in "
                             "the range 1024-5000).  The operating system reports: 10048, "));
    EXPECT_TRUE(log.contains(QStringLiteral("An error occurred while attempting to listen on an Ephemeral port %1 (a short-lived").arg(blocked)));

    // The control connection goes on working.
    const qsizetype mark2 = c->got.size();
    c->Send("NOOP\r\n");
    EXPECT_TRUE(c->LineAfter(mark2).startsWith("200 "));
}

TEST_F(FtpProxyTest, AnUnparsablePortCommandIsAnswered451AndNotForwarded)
{
    auto c = LoggedIn();
    qsizetype mark = c->got.size();
    c->Send("PORT 127,0,0,1,4\r\n");
    EXPECT_TRUE(c->LineAfter(mark).startsWith("451 Tessaly: "));
    mark = c->got.size();
    c->Send("PORT 127,0,0,1,4,999\r\n");
    EXPECT_TRUE(c->LineAfter(mark).startsWith("451 Tessaly: "));
    EXPECT_TRUE(ErrorLog().contains("An error occurred while attempting to route the PORT command (FTP).  The operating system reports: "));
    EXPECT_TRUE(DataPorts().isEmpty());
    // The next reply answers the next command: nothing reached the server.
    mark = c->got.size();
    c->Send("NOOP\r\n");
    EXPECT_TRUE(c->LineAfter(mark).startsWith("200 "));
    Pump(200);
    EXPECT_EQ(c->got.count("\r\n"), c->got.left(mark).count("\r\n") + 1);
}

TEST_F(FtpProxyTest, ADataPortNeverTakesAPortOfThePortTable)
{
    auto c = LoggedIn();
    const int configured = FreeDataPort();
    const int free = FreeDataPort(configured);
    ASSERT_TRUE(configured > 0 && free > 0);
    tsy::Settings::SaveSetting(QStringLiteral("Protocols"), QString::number(configured), QStringLiteral("<Don't use>"));
    tsy::Settings::SaveSetting(QStringLiteral("PortsInUse"), QString::number(configured), QStringLiteral("Mine"));
    QList<double> draws{DrawFor(configured), DrawFor(free)};
    tsy::Runtime::SetRandomSource([&] { return draws.isEmpty() ? 0.0 : draws.takeFirst(); });
    const qsizetype mark = c->got.size();
    c->Send("PASV\r\n");
    const QByteArray reply = c->LineAfter(mark);
    EXPECT_EQ(reply, "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(free / 256) + ","
                         + QByteArray::number(free % 256) + ")\r\n");
    EXPECT_EQ(tsy::Settings::GetSetting(QStringLiteral("Protocols"), QString::number(configured)), "<Don't use>");
    EXPECT_EQ(tsy::Settings::GetSetting(QStringLiteral("PortsInUse"), QString::number(configured)), "Mine");
    EXPECT_TRUE(IsListening(free));
    EXPECT_EQ(tsy::Settings::GetSetting(QStringLiteral("Protocols"), QString::number(free)), kDataPortName);
}

TEST_F(FtpProxyTest, ClientDataArrivingWhileTheDataPortOpensFollowsTheRewrittenCommand)
{
    auto c = LoggedIn();
    // Active mode: a listener of the client's for the server's data connection.
    QTcpServer clientData;
    ASSERT_TRUE(clientData.listen(QHostAddress::LocalHost, 0));
    const int dp = FreeDataPort();
    bool sentDuring = false;
    tsy::Runtime::SetRandomSource([&] {
        if (!sentDuring) {
            // The client's next command arrives while the proxy is still
            // opening the data port (and processing events).
            sentDuring = true;
            c->Send("NOOP\r\n");
            Pump(150);
        }
        return DrawFor(dp);
    });
    const qsizetype mark = c->got.size();
    const int p = clientData.serverPort();
    c->Send("PORT 127,0,0,1," + QByteArray::number(p / 256) + "," + QByteArray::number(p % 256) + "\r\n");
    const QByteArray first = c->LineAfter(mark);
    const QByteArray second = c->LineAfter(mark + first.size());
    EXPECT_TRUE(sentDuring);
    // Both commands got through, PORT rewritten. Which reply comes first is
    // the server's choice: it may answer NOOP before its active connection
    // to the proxy's data port is up.
    EXPECT_TRUE(first.startsWith("200 ")) << first.toStdString();
    EXPECT_TRUE(second.startsWith("200 ")) << c->got.toStdString();
    EXPECT_NE(first.startsWith("200 Active"), second.startsWith("200 Active")) << c->got.toStdString();
}

TEST_F(FtpProxyTest, TwoPortCommandsInOneChunkAreBothRewritten)
{
    auto c = LoggedIn();
    QTcpServer clientData;
    ASSERT_TRUE(clientData.listen(QHostAddress::LocalHost, 0));
    const int p = clientData.serverPort();
    const QByteArray port = "PORT 127,0,0,1," + QByteArray::number(p / 256) + "," + QByteArray::number(p % 256) + "\r\n";
    const qsizetype mark = c->got.size();
    c->Send(port + port);
    // The server answers at least the second PORT; the first it drops
    // without a word when the second comes before its connection is up.
    const QByteArray first = c->LineAfter(mark);
    EXPECT_TRUE(first.startsWith("200 Active")) << c->got.toStdString();
    // Each command got a data port of its own towards the client's listener.
    ASSERT_TRUE(WaitUntil([] { return DataPorts().size() == 2; }));
    const QList<int> ports = DataPorts();
    for (int dp : ports)
        EXPECT_EQ(tsy::Settings::GetSetting(QStringLiteral("Protocols\\Pass Through\\Port %1").arg(dp), QStringLiteral("Port")),
                  QString::number(p));
}

TEST_F(FtpProxyTest, TheConnectionMayEndWhileTheDataPortOpens)
{
    auto c = LoggedIn();
    const int dp = FreeDataPort();
    tsy::Runtime::SetRandomSource([&] {
        // The client leaves and its pair is unloaded while the proxy opens
        // the data port.
        c->sock.abort();
        Pump(150);
        for (const QPointer<SocketPair>& pair : General::gobjListening->mobjSocketPairs)
            if (pair && pair->mblnTerminated) pair->Unload();
        return DrawFor(dp);
    });
    c->Send("PASV\r\n");
    Pump(1500);
    EXPECT_FALSE(ErrorLog().contains("(FTP)")) << ErrorLog().toStdString();
}

} // namespace

namespace {

// A data port the client asked for but never used must not outlive its control
// connection: a stranger could otherwise reach the FTP server's data port.
TEST_F(FtpProxyTest, UnusedDataPortsStopListeningWhenTheControlConnectionEnds)
{
    auto c = LoggedIn();
    c->Send("PASV\r\n");
    ASSERT_TRUE(c->WaitFor("227 Entering Passive Mode (")) << c->got.toStdString();
    c->Send("TYPE I\r\n");   // the PASV reply has surely been rewritten once this is answered
    ASSERT_TRUE(c->WaitFor("200 "));
    const QList<int> ports = DataPorts();
    ASSERT_EQ(ports.size(), 1);
    const int dp = ports.first();
    EXPECT_TRUE(IsListening(dp));
    EXPECT_TRUE(ListensHere(dp));

    c->Send("QUIT\r\n");
    ASSERT_TRUE(c->WaitFor("221 "));
    ASSERT_TRUE(WaitUntil([&] { return c->closed; }));
    EXPECT_FALSE(IsListening(dp));
    EXPECT_FALSE(ListensHere(dp));

    General::gobjLogging->RemoveEmptyEphemeralPorts();
    EXPECT_TRUE(DataPorts().isEmpty());
    EXPECT_FALSE(tsy::Settings::KeyExists(QStringLiteral("PortsInUse"), QString::number(dp)));
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

} // namespace
