/*
 * Records every reported relay event in a per-pair history and mirrors it into the socket tree,
 * the details list, the connection diagram, the real-time data pane, the real-time log file and
 * the tray. Each public report checks the global logging switch, builds a SocketEvent through
 * NewEvent and hands it to LogEvent, which first appends it to the pair's history and then runs
 * each display step inside its own Trap. A pair's tree node starts under a provisional partners
 * node (client known, server empty) and moves to its final or error partners node when the
 * connection attempt succeeds or fails. The tree loaders fill branches from the histories as they
 * open, and RefreshBranch brings open branches back in line with them. Once its counter passes 20,
 * LogEvent runs the purge, which removes dead histories and old events under the limits typed in
 * the options window. Real-time data blocks wait in three parallel queues until the main window's
 * timer handler draws them, at most once every 100 ms.
 */
#include "history/Logging.h"

#include "engine/General.h"
#include "engine/Listening.h"
#include "engine/SocketPair.h"
#include "engine/Trap.h"
#include "engine/frmError.h"
#include "export/frmRealTimeData.h"
#include "export/frmRealTimeLogging.h"
#include "history/TreeImages.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/frmOptions.h"
#include "mainwindow/frmSysTray.h"
#include "platform/KeyedTree.h"
#include "platform/Numbers.h"
#include "platform/Settings.h"
#include "platform/Winsock.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <new>
#include <utility>

namespace {

// Sentences of the error reports, each followed by the number, ", " and the description.
constexpr const char* kLogEvent = "An error occurred while attempting to log an event.  The operating system reports: ";
// Trap runs its function and answers whether it completed; each constant names what was being
// attempted in the report made when a step fails, and one text can serve several steps, as
// kLogEvent does for all of LogEvent.
constexpr const char* kAccepted = "An error occurred while attempting to accept the remote client connection request.  The operating system reports: ";
constexpr const char* kRejected = "An error occurred while attempting to reject the remote client connection request.  The operating system reports: ";
constexpr const char* kConnectTo = "An error occurred while attempting to connect to the remote server.  The operating system reports: ";
constexpr const char* kFailed = "An error occurred while attempting to record the failure to connect to the remote server.  The operating system reports: ";
constexpr const char* kSuccessful = "An error occurred while attempting to record the successful connection attempt.  The operating system reports: ";
constexpr const char* kRemoteServerDisc = "An error occurred while attempting to log the remote server's disconnection.  The operating system reports: ";
constexpr const char* kLocalServerDisc = "An error occurred while attempting to log the local server's disconnection.  The operating system reports: ";
constexpr const char* kRemoteClientDisc = "An error occurred while attempting to log the remote client's disconnections.  The operating system reports: ";
constexpr const char* kLocalClientDisc = "An error occurred while attempting to log the local client disconnection.  The operating system reports: ";
constexpr const char* kServerName = "An error occurred while attempting to log the available of the remote server's name.  The operating system reports: ";
constexpr const char* kClientName = "An error occurred while attempting to log the availability of the name of the remote client.  The operating system reports: ";
constexpr const char* kProtocol = "An error occurred while attempting to log the availability of the protocol name.  The operating system reports: ";
constexpr const char* kDead = "An error occurred while attempting to indicate that the socket connection pair is dead.  The operating system reports: ";
constexpr const char* kClientReceived = "An error occurred while attempting to log the arrival of data on the local client.  The operating system reports: ";
constexpr const char* kClientBuffered = "An error occurred while attempting to log the buffering of data being sent through the local client.  The operating system reports: ";
constexpr const char* kServerBuffered = "An error occurred while attempting to log the buffering of data being sent through the local server.  The operating system reports: ";
constexpr const char* kServerSendStart = "An error occurred while attempting to log data being sent through the local server.  The operating system reports: ";
constexpr const char* kServerSendStop = "An error occurred while attempting to log the completion of data being sent through the local server.  The operating system reports: ";
constexpr const char* kServerReceived = "An error occurred while attempting to log the arrival of data on the local server.  The operating system reports: ";
constexpr const char* kClientSendStart = "An error occurred while attempting to log the data being sent through the local client.  The operating system reports: ";
constexpr const char* kClientSendStop = "An error occurred while attempting to log the completion of data being sent through the local client.  The operating system reports: ";
constexpr const char* kServerBadState = "An error occurred while attempting to log the local server's error state.  The operating system reports: ";
constexpr const char* kClientBadState = "An error occurred while attempting to log the local client error state.  The operating system reports: ";
constexpr const char* kDangling = "An error occurred while attempting to log the change of the dangling state.  The operating system reports: ";
constexpr const char* kLoadProtocols = "An error occurred while attempting to load all of the protocols.  The operating system reports: ";
constexpr const char* kLoadPartners = "An error occurred while attempting to load all of the communication partners.  The operating system reports: ";
constexpr const char* kLoadConnections = "An error occurred while attempting to load all of the connections.  The operating system reports: ";
constexpr const char* kLoadEvents = "An error occurred while attempting to load all of the events.  The operating system reports: ";
constexpr const char* kConnectionName = "An error occurred while attempting to get the name of the connection.  The operating system reports: ";
constexpr const char* kKillDead = "An error occurred while attempting to kill the dead socket connections.  The operating system reports: ";
constexpr const char* kClearAll = "An error occurred while attempting to clear all of the data.  The operating system reports: ";
constexpr const char* kKillHistory = "An error occurred while attempting to kill the socket history.  The operating system reports: ";
constexpr const char* kManageRealTime = "An error occurred while attempting to manage the real-time data.  The operating system reports: ";
constexpr const char* kDisplayRealTime = "An error occurred while attempting to display the real time data.  The operating system reports: ";
constexpr const char* kRemoveEphemeral = "An error occurred while attempting to remove the empty Ephemeral ports.  The operating system reports: ";

using namespace TreeImages;
// Stands in as the client IP of a rejected request's history, so GetConnectionName shows it as
// "<Unknown> to <Rejected>".
const QString kUnknown = QStringLiteral("<Unknown>");
// Becomes the server IP of a history whose connection attempt failed; it is also the server part
// of the error partners node's key and tag.
const QString kError = QStringLiteral("<Error>");

using General::Trap;

// The key of the node the user selected last; empty while there is no main window.
QString SelectedNodeKey()
{
    return frmMain::IsLoaded() ? frmMain::Instance()->mnodSelectedNode : QString();
}

// The text of a socket node; the dead forms carry the recorded time of death in brackets, and any
// nonzero error number recorded on the history picks the "Dead With Error" form.
QString SocketNodeText(const SocketPairHistory& h)
{
    // A live pair shows just "Alive"; mblnDead is set only by Dead.
    if (!h.mblnDead) return QStringLiteral("Alive");
    return (h.mlngErrorNumber != 0 ? QStringLiteral("Dead With Error (") : QStringLiteral("Dead ("))
        + h.mstrTimeOfDeath + QLatin1Char(')');
}

} // namespace

Logging::Logging() = default;
Logging::~Logging() = default;

// The tree can be null when there is nothing to show, so callers that may run without one test it
// first; OpenPartnersNode, AddEventNodes and RenumberEventNodes rely on their callers for this.
tsy::KeyedTree* Logging::SocketTree() { return General::SocketTree(); }

// Port 80 gives "PROTO80", the same key LoadAllProtocols builds from the port text of the stored
// port list.
QString Logging::ProtocolKey(int lngPort) { return QStringLiteral("PROTO") + QString::number(lngPort); }

// The three parts are joined without separators: an empty server gives the provisional node of
// that client on that port, and kError as the server gives its error node.
QString Logging::ConnectionKey(int lngPort, const QString& strClient, const QString& strServer)
{
    return QStringLiteral("CON") + QString::number(lngPort) + strClient + strServer;
}

// The key of the partners node a history belongs under now; it changes once the server IP is set
// by a successful or failed attempt.
QString Logging::ConnectionKey(const SocketPairHistory& h)
{
    return ConnectionKey(h.mlngLocalServerPort, h.mstrRemoteClientIP, h.mstrRemoteServerIP);
}

// Builds "client (client name) to server (server name)", each name in brackets only when it is
// known; if the build fails, the report is made and whatever name holds at that moment is
// returned, possibly empty.
QString Logging::GetConnectionName(const SocketPairHistory& h)
{
    QString name;
    Trap(kConnectionName, [&] {
        QString client = h.mstrRemoteClientIP;
        if (!h.mstrRemoteClientName.isEmpty()) client += QStringLiteral(" (") + h.mstrRemoteClientName + QLatin1Char(')');
        // Tested before the server: a rejected history never gets a server IP, so without this
        // test it would read as awaiting.
        if (h.mstrRemoteClientIP == kUnknown) {
            name = client + QStringLiteral(" to <Rejected>");
        } else if (h.mstrRemoteServerIP == kError) {
            name = client + QStringLiteral(" to <Error>");
        } else {
            // An empty server IP means the attempt has not finished yet; the server name is added
            // only in this branch.
            name = client + QStringLiteral(" to ")
                + (h.mstrRemoteServerIP.isEmpty() ? QStringLiteral("<Awaiting>") : h.mstrRemoteServerIP);
            if (!h.mstrRemoteServerName.isEmpty()) name += QStringLiteral(" (") + h.mstrRemoteServerName + QLatin1Char(')');
        }
    });
    return name;
}

// ---------------------------------------------------------------------------
// Shared pieces

std::shared_ptr<SocketEvent> Logging::NewEvent(bool blnNextEventFollowOn, int intType, const QString& strDescription,
                                               const QByteArray& strData)
{
    // The end time stays empty; StampSendStop sets it later for send events.
    auto ev = std::make_shared<SocketEvent>();
    // The event time is taken at creation, so it is the moment of the report, not of the display
    // steps that follow.
    ev->mstrEventTime = General::GetSystemTimeString(true);
    ev->mblnNextEventFollowOn = blnNextEventFollowOn;
    ev->mobjEventType = intType;
    ev->mstrData = strData;   // implicitly shared with the relay's buffer
    ev->mstrDescription = strDescription;
    return ev;
}

// Find answers null for a missing key, where Item fails; the reports that use this treat a missing
// history as nothing to record.
std::shared_ptr<SocketPairHistory> Logging::FindHistory(SocketPair* objSocketPair) const
{
    if (!objSocketPair) return nullptr;
    return mobjSocketPairHistory.Find(objSocketPair->SocketPairKey());
}


// objSocketPair must not be null, since its key is read before anything else; every caller checks
// it. The history must already exist: Item fails otherwise, and the event is then reported and
// dropped.
void Logging::LogEvent(SocketPair* objSocketPair, const std::shared_ptr<SocketEvent>& objEvent)
{
    // Taken once, so every step below works on the same key even if the pair changes meanwhile.
    const QString key = objSocketPair->SocketPairKey();
    std::shared_ptr<SocketPairHistory> h;

    // Without the event in its history there is nothing to show anywhere.
    const bool added = Trap(kLogEvent, [&] {
        if (mfnBeforeStep) mfnBeforeStep("History");
        // Item rather than Find: an event that has no history to join fails here, inside the Trap,
        // and stops everything after it.
        h = mobjSocketPairHistory.Item(key);
        // AddEvent answers the bytes the event adds, which the purge later compares with the
        // memory limit and takes off again when it removes events.
        mlngTotalMemoryAllocated += h->AddEvent(objEvent);
        ++mlngTotalEvents;
    });
    // When the history step failed, no tree node, list row or pane may show an event that the
    // history lacks, since their numbering follows the history.
    if (!added) return;

    // From here on every step stands alone: one that fails is reported and
    // the next still runs.
    const auto RunStep = [this](const char* strStep, auto&& fnStep) {
        Trap(kLogEvent, [&] {
            if (mfnBeforeStep) mfnBeforeStep(strStep);
            fnStep();
        });
    };
    // A socket node that is missing or collapsed gets this event later, when LoadAllEvents or
    // RefreshBranch fills it from the history.
    RunStep("Tree", [&] {
        tsy::KeyedTree* tree = SocketTree();
        // The test against the socket's own key means the event nodes are added only while that
        // socket's branch is open.
        if (!tree || !tree->Exists(key) || !tree->Expanded(key)) return;
        const int n = h->mobjSocketPairEvents.Count();
        // n is the count after adding, so the new event takes the number of its position; with
        // four events already held it becomes "<pair key>-5", as LoadAllEvents would number it.
        const QString eventKey = key + QLatin1Char('-') + QString::number(n);
        QTreeWidgetItem* node = tree->AddLater(key, eventKey, objEvent->mstrDescription, kImgEvent);
        node->setData(0, tsy::KeyedTree::TagRole, eventKey);
        // The diagram view lists no events (its refill leaves them out, and
        // the switch to the event history refills the list).
        if (!General::gblnConnectionDiagramView && SelectedNodeKey() == key && tree->Image(key) == kImgSocket)
            AddEventRow(key, n, *objEvent);
    });

    // ManageRealTimeData then narrows this by event type and by the pane's display choice.
    RunStep("RealTimeData", [&] {
        if (IsRealTimeDataShown()) ManageRealTimeData(objEvent, objSocketPair);
    });

    RunStep("Diagram", [&] {
        if (General::gblnConnectionDiagramView && SelectedNodeKey() == key) AddConnectionDiagramEvent(h);
    });

    // mlngEventsLogged is the running total that the heap trimming reads after each purge pass.
    RunStep("Purge", [&] {
        ++mlngEventsLogged;
        // The purge runs after the tree, data and diagram steps, so they have used the event
        // before a pass may trim it away; it runs every 21st event rather than on each one.
        if (++mintEventsSincePurge > 20) {
            mintEventsSincePurge = 0;
            KillDeadSocketConnections();
        }
    });

    // objEvent is held by the caller, so the log file still receives it even when the purge has
    // just removed it from the history.
    RunStep("RealTimeLog", [&] {
        if (IsRealTimeLoggingOn()) SaveEventToLogFile(objSocketPair, objEvent);
    });

    // Only starts of sends signal the tray: a send through the local server toward the remote
    // client passes false, one through the local client toward the remote server passes true;
    // received and buffered data do not signal.
    RunStep("Tray", [&] {
        switch (objEvent->mobjEventType) {
        case SocketEventType::ServerBytesSendStart:
        case SocketEventType::ServerBytesSendStartThrottled: SignalDataSent(false); break;
        case SocketEventType::ClientBytesSendStart:
        case SocketEventType::ClientBytesSendStartThrottled: SignalDataSent(true); break;
        default: break;
        }
    });
}

void Logging::SignalDataSent(bool blnClientToServer) { frmSysTray::DataSent(blnClientToServer); }

bool Logging::IsRealTimeDataShown()
{
    return frmRealTimeData::Value(frmRealTimeData::Instance()->chkShowRealTimeData) == 1;
}

bool Logging::IsRealTimeLoggingOn() { return frmRealTimeLogging::Instance()->chkLoggingEnabled->isChecked(); }

void Logging::SaveEventToLogFile(SocketPair* objSocketPair, const std::shared_ptr<SocketEvent>& objEvent)
{
    frmRealTimeLogging::Instance()->SaveEventToLogFile(objSocketPair, objEvent);
}

// No diagram is drawn while the main window is not loaded.
void Logging::AddConnectionDiagramEvent(const std::shared_ptr<SocketPairHistory>& objHistory)
{
    if (frmMain::IsLoaded()) frmMain::Instance()->AddConnectionDiagramEvent(objHistory);
}

// The connection's row, after an event: counts, last event, and the byte totals.
void Logging::RefreshRow(const std::shared_ptr<SocketEvent>& objEvent, const SocketPairHistory& h, bool blnServerName,
                         bool blnBytes)
{
    // Only a row already in the list, and only while the clicked node's list shows connections; a
    // socket node's list shows its events instead.
    if (!IsSocketListed(h.mstrSocketPairKey) || !ShouldSocketDetailsBeUpdated()) return;
    // The connection columns are refreshed only when the attempt has just changed the server side,
    // as after a success or a failure.
    if (blnServerName) UpdateConnectionDetails(objEvent, h);
    UpdateDetails(objEvent, h);
    if (blnBytes) UpdateByteColumns(h);
}

// Data events arrive too fast to refresh a row each time: their rows are collected and refreshed
// together by one single-shot timer, created on first use.
void Logging::RefreshRowLater(const SocketPairHistory& h)
{
    if (!IsSocketListed(h.mstrSocketPairKey)) return;
    // A set, so a pair with many events in one interval is refreshed only once.
    mPendingRows.insert(h.mstrSocketPairKey);
    if (!mtmrRowRefresh) {
        mtmrRowRefresh = std::make_unique<QTimer>();
        mtmrRowRefresh->setSingleShot(true);
        QObject::connect(mtmrRowRefresh.get(), &QTimer::timeout, [this] { RefreshPendingRows(); });
    }
    // An active timer is not restarted: the first event's deadline holds, so steady traffic still
    // refreshes every kRowRefreshMs instead of being pushed back forever.
    if (!mtmrRowRefresh->isActive()) mtmrRowRefresh->start(kRowRefreshMs);
}

// ---------------------------------------------------------------------------
// Connection lifecycle

void Logging::AddNewConnectionNodes(const SocketPairHistory& h)
{
    // A new pair's server is not known yet, so its node goes under the provisional partners node
    // of its client, whose key has an empty server part.
    tsy::KeyedTree* tree = SocketTree();
    if (!tree) return;
    const QString portKey = ProtocolKey(h.mlngLocalServerPort);
    // A collapsed port node gets nothing: opening it loads the partners from the histories, this
    // one included.
    if (!tree->Expanded(portKey)) return;   // a missing port node fails here
    const QString provisional = ConnectionKey(h.mlngLocalServerPort, h.mstrRemoteClientIP, QString());
    if (!tree->Exists(provisional)) {
        tree->Add(portKey, provisional, GetConnectionName(h), kImgConnection);
        // The trailing blank makes PartnersOfNode read this client and an empty server, which
        // matches the histories that are still waiting.
        tree->SetTag(provisional, h.mstrRemoteClientIP + QLatin1Char(' '));
    }
    // The socket node is added only under an open provisional node, for the same reason as the
    // port node above.
    if (tree->Expanded(provisional)) {
        tree->Add(provisional, h.mstrSocketPairKey, QStringLiteral("Alive"), kImgSocket);
        tree->SetTag(h.mstrSocketPairKey, h.mstrSocketPairKey);
    }
}

// The history is created and added before LogEvent, which needs to find it by the pair's key.
void Logging::LocalServerAcceptedConnection(SocketPair* objSocketPair, bool blnNextEventFollowOn, int lngWasListeningOnPort)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(kAccepted, [&] {
        auto ev = NewEvent(blnNextEventFollowOn, SocketEventType::LocalServerAcceptedConnection,
                           QStringLiteral("Remote connection request accepted"));
        // Only the client side and the listening port are known at this point; the server fields
        // are filled in by ConnectionAttemptSuccessful.
        auto h = std::make_shared<SocketPairHistory>();
        h->mstrRemoteClientIP = objSocketPair->RemoteClientIP();
        h->mlngRemoteClientPort = objSocketPair->RemoteClientPort();
        h->mlngLocalServerPort = objSocketPair->LocalServerPort();
        h->mstrSocketPairKey = objSocketPair->SocketPairKey();
        h->mlngWasListeningOnPort = lngWasListeningOnPort;
        mobjSocketPairHistory.Add(h, h->mstrSocketPairKey);
        // The socket node does not exist yet when LogEvent runs, so this first event is not added
        // as a node; it appears when the new socket node is opened.
        LogEvent(objSocketPair, ev);
        AddNewConnectionNodes(*h);
        // The row is added only when a click on the node last clicked would list this connection.
        if (IsConnectionOfListedNode(h->mstrSocketPairKey)) AddConnectionRow(*h);
    });
}

// The follow-on argument is unnamed: this event is always logged with false.
void Logging::LocalServerRejectedConnection(SocketPair* objSocketPair, bool, int lngWasListeningOnPort)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(kRejected, [&] {
        auto ev = NewEvent(false, SocketEventType::LocalServerRejectedConnection,
                           QStringLiteral("Remote connection request was scheduled for rejection"));
        auto h = std::make_shared<SocketPairHistory>();
        // With no accepted socket to ask, the client is marked unknown and its port -1; the local
        // server port is the port that was listening.
        h->mstrRemoteClientIP = kUnknown;
        h->mlngRemoteClientPort = -1;
        h->mlngLocalServerPort = lngWasListeningOnPort;
        h->mstrSocketPairKey = objSocketPair->SocketPairKey();
        h->mlngWasListeningOnPort = lngWasListeningOnPort;
        mobjSocketPairHistory.Add(h, h->mstrSocketPairKey);
        // Logged and shown like an accepted request, under the provisional node of the unknown
        // client on that port.
        LogEvent(objSocketPair, ev);
        AddNewConnectionNodes(*h);
        if (IsConnectionOfListedNode(h->mstrSocketPairKey)) AddConnectionRow(*h);
    });
}

// The logging switch covers only the event: the client's name is passed on even when logging is
// off, and GotNameOfRemoteClient then checks the switch itself.
void Logging::ConnectionAttemptToRemoteServer(SocketPair* objSocketPair, const QString& strRemoteServer, int lngRemotePort,
                                              bool blnNextEventFollowOn)
{
    if (!objSocketPair) return;
    Trap(kConnectTo, [&] {
        if (General::gblnLoggingEnabled) {
            // Read only to check that the history exists; a missing one fails here and skips both
            // the event and the name step.
            mobjSocketPairHistory.Item(objSocketPair->SocketPairKey());   // a missing history fails here
            auto ev = NewEvent(blnNextEventFollowOn, SocketEventType::ConnectionAttemptToRemoteServer,
                               QStringLiteral("A connection request has been made to ") + strRemoteServer
                                   + QLatin1Char(':') + QString::number(lngRemotePort) + QLatin1Char('.'));
            LogEvent(objSocketPair, ev);
        }
        // A name that is empty or only an IP address text adds nothing to what the history already
        // shows.
        const QString name = objSocketPair->RemoteClientName();
        if (!name.isEmpty() && !General::IsIPAddress(name)) GotNameOfRemoteClient(objSocketPair, name);
    });
}

// Moves the connection from its provisional partners node to its error partners node, whose server
// part is kError, and keeps the error on both the event and the history.
void Logging::ConnectionAttemptFailed(SocketPair* objSocketPair, bool blnNextEventFollowOn, const QString& strError,
                                      int lngErrorNumber)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(kFailed, [&] {
        const QString key = objSocketPair->SocketPairKey();
        auto h = mobjSocketPairHistory.Item(key);
        auto ev = NewEvent(blnNextEventFollowOn, SocketEventType::ConnectionAttemptFailed,
                           QStringLiteral("The connection request failed - ") + strError);
        ev->mstrErrorString = strError;
        ev->mlngErrorNumber = lngErrorNumber;
        // Set before LogEvent, so from here on ConnectionKey(*h) and the selection tests in its
        // steps already see the error partners.
        h->mstrRemoteServerIP = kError;
        LogEvent(objSocketPair, ev);
        // The error number on the history is what makes the node read "Dead With Error" once the
        // pair is dead.
        h->mstrErrorString = strError;
        h->mlngErrorNumber = lngErrorNumber;

        if (tsy::KeyedTree* tree = SocketTree()) {
            const int port = h->mlngLocalServerPort;
            const QString portKey = ProtocolKey(port);
            // Under a collapsed port node there is nothing to move; the error partners node
            // appears when the port node opens.
            if (tree->Expanded(portKey)) {
                const QString errorKey = ConnectionKey(port, h->mstrRemoteClientIP, kError);
                // The main window may ask, through blnOpen, for the destination to be opened so
                // that the socket node is still there after the move.
                MoveSocketNode(key, [&](bool blnOpen) {
                    if (!tree->Exists(errorKey)) {
                        tree->Add(portKey, errorKey, GetConnectionName(*h), kImgConnection);
                        tree->SetTag(errorKey, h->mstrRemoteClientIP + QLatin1Char(' ') + kError);
                    }
                    // The old node goes first, so the same key can be added under the error node
                    // without a clash.
                    if (tree->Exists(key)) tree->Remove(key);
                    // OpenPartnersNode loads every matching history, this one included, which is
                    // why the next test may find the node already there and only set its text.
                    if (blnOpen && !tree->Expanded(errorKey)) OpenPartnersNode(errorKey);
                    if (tree->Expanded(errorKey)) {
                        if (!tree->Exists(key)) {
                            tree->Add(errorKey, key, QStringLiteral("Dead With Error"), kImgSocket);
                            tree->SetTag(key, key);
                        } else {
                            tree->SetText(key, QStringLiteral("Dead With Error"));
                        }
                    }
                    // Runs after the move, so the provisional node is seen without the socket node
                    // that just left it.
                    RemoveProvisionalNodeWhenNoneWaits(port, h->mstrRemoteClientIP);
                });
            }
        }
        // The list and the row follow the node: the connection may now join or leave the listed
        // partners' rows.
        FollowMovedConnection(*h);
        RefreshRow(ev, *h, true, false);
    });
}

// While the main window shows this very tree, its KeepClickedSocketThroughMove runs the move;
// otherwise it runs here with blnOpen false, so no node is opened.
void Logging::MoveSocketNode(const QString& strPairKey, const std::function<void(bool blnOpen)>& fnMove)
{
    if (frmMain::IsLoaded() && frmMain::Instance()->tvwSockets == SocketTree())
        frmMain::Instance()->KeepClickedSocketThroughMove(strPairKey, fnMove);
    else
        fnMove(false);
}

// Clears the node before loading, since LoadAllConnections adds every matching socket without
// checking for it. The tree must not be null.
void Logging::OpenPartnersNode(const QString& strKey)
{
    tsy::KeyedTree* tree = SocketTree();
    // Children left by an earlier opening would clash with the keys that are loaded again.
    tree->RemoveChildren(strKey);
    tree->SetExpanded(strKey, true);
    const Partners partners = PartnersOfNode(*tree, strKey);
    LoadAllConnections(partners.strClient, partners.strServer, partners.lngPort);
}

// The node's tag holds "client server", split at the first blank, and the port comes from the tag
// of its parent, the port node.
Logging::Partners Logging::PartnersOfNode(tsy::KeyedTree& tree, const QString& strKey)
{
    const QString tag = tree.Tag(strKey).toString();
    const qsizetype blank = tag.indexOf(QLatin1Char(' '));
    // "A B" gives client A and server B, "A " gives client A and an empty server, and a tag with
    // no blank is taken whole as the client with an empty server.
    return {blank < 0 ? tag : tag.left(blank), blank < 0 ? QString() : tag.mid(blank + 1),
            tree.Tag(tree.ParentKey(strKey)).toString().trimmed().toInt()};
}

// A collapsed provisional node holds no children, so an empty one may still
// stand for clients that wait for their request: keep it while any does.
void Logging::RemoveProvisionalNodeWhenNoneWaits(int lngPort, const QString& strClient)
{
    // Only an existing provisional node with no children is a candidate for removal.
    tsy::KeyedTree* tree = SocketTree();
    const QString provisional = ConnectionKey(lngPort, strClient, QString());
    // A provisional node with children is kept whatever the histories say.
    if (!tree || !tree->Exists(provisional) || tree->Children(provisional) != 0) return;
    // Counts down from the newest history, since those are the ones most likely still waiting.
    for (int i = mobjSocketPairHistory.Count(); i >= 1; --i) {   // the waiting ones are mostly recent
        const auto& h = mobjSocketPairHistory.Item(i);
        // Waiting means the same port and client with no server IP yet; one such history is enough
        // to keep the node.
        if (h->mlngLocalServerPort == lngPort && h->mstrRemoteClientIP == strClient && h->mstrRemoteServerIP.isEmpty())
            return;
    }
    tree->Remove(provisional);
}

// The server details go onto the history before LogEvent, so the event's steps and the move below
// use the final partners key.
void Logging::ConnectionAttemptSuccessful(SocketPair* objSocketPair, bool blnNextEventFollowOn, const QString& strComment)
{
    if (!objSocketPair) return;
    Trap(kSuccessful, [&] {
        if (General::gblnLoggingEnabled) {
            const QString key = objSocketPair->SocketPairKey();
            auto h = mobjSocketPairHistory.Item(key);
            auto ev = NewEvent(blnNextEventFollowOn, SocketEventType::ConnectionAttemptSuccessful,
                               QStringLiteral("The connection request to the remote server has been successful. ") + strComment);
            // Once this is set, the history no longer counts as waiting in
            // RemoveProvisionalNodeWhenNoneWaits.
            h->mstrRemoteServerIP = objSocketPair->RemoteServerIP();
            h->mlngRemoteServerPort = objSocketPair->RemoteServerPort();
            h->mlngLocalClientPort = objSocketPair->LocalClientPort();
            LogEvent(objSocketPair, ev);

            tsy::KeyedTree* tree = SocketTree();
            const int port = h->mlngLocalServerPort;
            const QString provisional = ConnectionKey(port, h->mstrRemoteClientIP, QString());
            // With no provisional node in the tree, the socket node is not shown and there is
            // nothing to move.
            if (tree && tree->Exists(provisional)) {
                const QString finalKey = ConnectionKey(*h);
                MoveSocketNode(key, [&](bool blnOpen) {
                    if (!tree->Exists(finalKey)) {
                        tree->Add(ProtocolKey(port), finalKey, GetConnectionName(*h), kImgConnection);
                        tree->SetTag(finalKey, h->mstrRemoteClientIP + QLatin1Char(' ') + h->mstrRemoteServerIP);
                    }
                    if (tree->Exists(key)) tree->Remove(key);
                    // When the final node is opened here, its loader adds this socket node from
                    // the history, so adding it again would clash; the else branch adds it only
                    // under a node that was already open.
                    if (blnOpen && !tree->Expanded(finalKey)) {
                        OpenPartnersNode(finalKey);   // its loader adds this socket too
                    } else if (tree->Expanded(finalKey)) {
                        tree->Add(finalKey, key, QStringLiteral("Alive"), kImgSocket);
                        tree->SetTag(key, key);
                    }
                    // Runs after the move, as in ConnectionAttemptFailed.
                    RemoveProvisionalNodeWhenNoneWaits(port, h->mstrRemoteClientIP);
                });
            }
            FollowMovedConnection(*h);
            RefreshRow(ev, *h, true, false);
        }
        // As with the client's name, this runs with logging off too; GotNameOfRemoteServer checks
        // the switch itself.
        const QString name = objSocketPair->RemoteServerName();
        if (!General::IsIPAddress(name)) GotNameOfRemoteServer(objSocketPair, name);
    });
}

// Shared by the four disconnect reports: a pair whose history is gone is skipped without a report,
// and the row gets no column refresh beyond the event's own details.
void Logging::RecordSimpleEvent(SocketPair* objSocketPair, bool blnNextEventFollowOn, int intType,
                                const QString& strDescription, const char* strErrorText)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(strErrorText, [&] {
        auto h = FindHistory(objSocketPair);
        // FindHistory rather than Item, so a missing history is quietly skipped instead of being
        // reported.
        if (!h) return;
        auto ev = NewEvent(blnNextEventFollowOn, intType, strDescription);
        LogEvent(objSocketPair, ev);
        RefreshRow(ev, *h, false, false);
    });
}

// The comment from the caller is appended after the fixed sentence.
void Logging::RemoteServerDisconnected(SocketPair* objSocketPair, bool blnNextEventFollowOn, const QString& strComment)
{
    RecordSimpleEvent(objSocketPair, blnNextEventFollowOn, SocketEventType::RemoteServerDisconnected,
                      QStringLiteral("The remote server has disconnected. ") + strComment, kRemoteServerDisc);
}

void Logging::LocalServerDisconnected(SocketPair* objSocketPair, bool blnNextEventFollowOn)
{
    RecordSimpleEvent(objSocketPair, blnNextEventFollowOn, SocketEventType::LocalServerDisconnected,
                      QStringLiteral("TSY has disconnected from the remote client."), kLocalServerDisc);
}

void Logging::RemoteClientDisconnected(SocketPair* objSocketPair, bool blnNextEventFollowOn)
{
    RecordSimpleEvent(objSocketPair, blnNextEventFollowOn, SocketEventType::RemoteClientDisconnected,
                      QStringLiteral("The remote client has disconnected."), kRemoteClientDisc);
}

void Logging::LocalClientDisconnected(SocketPair* objSocketPair, bool blnNextEventFollowOn)
{
    RecordSimpleEvent(objSocketPair, blnNextEventFollowOn, SocketEventType::LocalClientDisconnected,
                      QStringLiteral("TSY has disconnected from the remote server."), kLocalClientDisc);
}

// A peer's new name shows in the partners' node and in its list column.
void Logging::ShowPeerName(const SocketPairHistory& h, int intColumn, const QString& strIP, int lngPort,
                           const QString& strName)
{
    tsy::KeyedTree* tree = SocketTree();
    const QString partners = ConnectionKey(h);
    // The partners key uses the server IP, so a server name that arrives before the attempt has
    // settled updates whichever partners node the history belongs under now.
    if (tree && tree->Exists(partners)) tree->SetText(partners, GetConnectionName(h));
    if (IsSocketListed(h.mstrSocketPairKey) && ShouldSocketDetailsBeUpdated())
        SetRowColumn(h.mstrSocketPairKey, intColumn,
                     strIP + QLatin1Char(':') + QString::number(lngPort) + QStringLiteral(" (") + strName + QLatin1Char(')'));
}

void Logging::GotNameOfRemoteServer(SocketPair* objSocketPair, const QString& strName)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(kServerName, [&] {
        auto h = FindHistory(objSocketPair);
        if (!h) return;
        // Stored on the history so that later node names and reloads include it.
        h->mstrRemoteServerName = strName;
        ShowPeerName(*h, 1, h->mstrRemoteServerIP, h->mlngRemoteServerPort, strName);
    });
}

void Logging::GotNameOfRemoteClient(SocketPair* objSocketPair, const QString& strName)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(kClientName, [&] {
        auto h = FindHistory(objSocketPair);
        if (!h) return;
        // Kept on the history, so GetConnectionName adds it in brackets after the client's
        // address.
        h->mstrRemoteClientName = strName;
        ShowPeerName(*h, 0, h->mstrRemoteClientIP, h->mlngRemoteClientPort, strName);
    });
}

// Item is used here, so a missing history is reported as a failure, unlike in the name reports;
// the protocol goes to list column 2.
void Logging::GotProtocol(SocketPair* objSocketPair, const QString& strProtocol)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(kProtocol, [&] {
        // The protocol stays on the history whether or not the row is shown.
        auto h = mobjSocketPairHistory.Item(objSocketPair->SocketPairKey());
        h->mstrProtocol = strProtocol;
        if (IsSocketListed(h->mstrSocketPairKey) && ShouldSocketDetailsBeUpdated())
            SetRowColumn(h->mstrSocketPairKey, 2, strProtocol);
    });
}

// The tree and list steps run only when the history step found a history; the final step runs even
// with logging off.
void Logging::Dead(SocketPair* objSocketPair)
{
    if (!objSocketPair) return;
    const auto step = [this](const char* name) { if (mfnBeforeStep) mfnBeforeStep(name); };
    std::shared_ptr<SocketPairHistory> h;
    if (General::gblnLoggingEnabled) {
        // Each step stands alone, and the pair is terminated whatever happened
        // before: a pair left open would hold its sockets until the peers give up.
        Trap(kDead, [&] {
            // mfnBeforeStep, when set, is told the name of each step before it runs.
            step("Dead.History");
            h = FindHistory(objSocketPair);
            if (!h) return;
            // The dead mark is what the purge passes look for, and the time is what SocketNodeText
            // shows.
            h->mblnDead = true;
            h->mstrTimeOfDeath = General::GetSystemTimeString(true);
        });
        if (h) {
            Trap(kDead, [&] {
                step("Dead.Tree");
                tsy::KeyedTree* tree = SocketTree();
                // A socket node that is not shown needs nothing: a later load reads the dead state
                // from the history.
                if (!tree || !tree->Exists(h->mstrSocketPairKey)) return;
                tree->SetText(h->mstrSocketPairKey, SocketNodeText(*h));
                tree->SetImage(h->mstrSocketPairKey, kImgSocketDisconnected);
            });
            Trap(kDead, [&] {
                step("Dead.List");
                if (IsSocketListed(h->mstrSocketPairKey) && ShouldSocketDetailsBeUpdated())
                    SetRowIcon(h->mstrSocketPairKey, kImgSocketDisconnected);
            });
        }
    }
    // Outside the logging switch and after the other steps, so the pair is terminated whatever
    // they did.
    Trap(kDead, [&] {
        step("Dead.Terminate");
        objSocketPair->Terminate();
    });
}

// ---------------------------------------------------------------------------
// Data, socket errors, dangling

namespace {
// "<length><text>" of a data event (the texts are literals): a bulk transfer
// logs the same few lengths again and again, which then share their strings.
QString DataDescription(qsizetype lngLength, const char* strText)
{
    // One slot of the cache: a length, the pointer of the literal text, and the description built
    // from them.
    struct Made {
        qsizetype length = -1;
        const char* text = nullptr;
        QString description;
    };
    static Made made[8];
    static int next = 0;
    // Texts are matched by their pointer, which works because every caller passes a string
    // literal; equal texts at different addresses get separate slots.
    for (const Made& m : made)
        if (m.length == lngLength && m.text == strText) return m.description;
    Made& m = made[next];
    // Slots are reused in turn, 0 to 7 and back to 0, so the one filled longest ago is replaced
    // first.
    next = (next + 1) % 8;
    // For a length of 512 with the received text this holds "512" followed by the sentence; the
    // returned QString shares its data with the slot's copy.
    m = Made{lngLength, strText, QString::number(lngLength) + QLatin1String(strText)};
    return m.description;
}
} // namespace

// The data is kept on the event for the real-time pane and the replay, and the row's refresh is
// left to the timer of RefreshRowLater.
void Logging::RecordDataEvent(SocketPair* objSocketPair, const char* strErrorText, bool blnNextEventFollowOn, int intType,
                              const QByteArray& strData, const char* strText)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(strErrorText, [&] {
        auto h = FindHistory(objSocketPair);
        if (!h) return;
        auto ev = NewEvent(blnNextEventFollowOn, intType, DataDescription(strData.size(), strText), strData);
        LogEvent(objSocketPair, ev);
        // Deferred rather than refreshed at once, since data events can come in bursts.
        RefreshRowLater(*h);
    });
}

void Logging::ClientBytesReceived(SocketPair* objSocketPair, const QByteArray& strData, bool blnNextEventFollowOn)
{
    RecordDataEvent(objSocketPair, kClientReceived, blnNextEventFollowOn, SocketEventType::ClientBytesReceived, strData,
                    " bytes of data has been received from the remote server.");
}

void Logging::ClientBytesBuffered(SocketPair* objSocketPair, const QByteArray& strData, bool blnNextEventFollowOn,
                                  bool blnBufferedBecauseOfDangling)
{
    // The dangling flag picks both the event type and the reason given in the text.
    if (blnBufferedBecauseOfDangling)
        RecordDataEvent(objSocketPair, kClientBuffered, blnNextEventFollowOn, SocketEventType::ClientBytesBufferedDangling,
                        strData, " bytes of data has been buffered. (Remote server is being dangled)");
    else
        RecordDataEvent(objSocketPair, kClientBuffered, blnNextEventFollowOn, SocketEventType::ClientBytesBuffered,
                        strData, " bytes of data has been buffered. (Previous action still in progress)");
}

void Logging::ServerBytesBuffered(SocketPair* objSocketPair, const QByteArray& strData, bool blnNextEventFollowOn,
                                  bool blnBufferedBecauseOfDangling)
{
    if (blnBufferedBecauseOfDangling)
        RecordDataEvent(objSocketPair, kServerBuffered, blnNextEventFollowOn, SocketEventType::ServerBytesBufferedDangling,
                        strData, " bytes of data has been buffered. (The remote client is being dangled)");
    else
        RecordDataEvent(objSocketPair, kServerBuffered, blnNextEventFollowOn, SocketEventType::ServerBytesBuffered,
                        strData, " bytes of data has been buffered. (Previous send to remote client is still in progress)");
}

void Logging::ServerBytesSendStart(SocketPair* objSocketPair, const QByteArray& strData, bool blnNextEventFollowOn,
                                   bool blnUsesThrottling)
{
    // The throttled variant is a separate type: ManageRealTimeData does not pass it to the pane,
    // while the tray step and StampSendStop treat it like a plain send.
    if (blnUsesThrottling)
        RecordDataEvent(objSocketPair, kServerSendStart, blnNextEventFollowOn, SocketEventType::ServerBytesSendStartThrottled,
                        strData, " bytes of throttled data has been sent to the remote client.");
    else
        RecordDataEvent(objSocketPair, kServerSendStart, blnNextEventFollowOn, SocketEventType::ServerBytesSendStart,
                        strData, " bytes of data has been sent to the remote client.");
}

void Logging::ServerBytesReceived(SocketPair* objSocketPair, const QByteArray& strData, bool blnNextEventFollowOn)
{
    RecordDataEvent(objSocketPair, kServerReceived, blnNextEventFollowOn, SocketEventType::ServerBytesReceived, strData,
                    " bytes of data has been received from the remote client.");
}

void Logging::ClientBytesSendStart(SocketPair* objSocketPair, const QByteArray& strData, bool blnNextEventFollowOn,
                                   bool blnUsesThrottling)
{
    if (blnUsesThrottling)
        RecordDataEvent(objSocketPair, kClientSendStart, blnNextEventFollowOn, SocketEventType::ClientBytesSendStartThrottled,
                        strData, " bytes of throttled data has been sent to the remote server.");
    else
        RecordDataEvent(objSocketPair, kClientSendStart, blnNextEventFollowOn, SocketEventType::ClientBytesSendStart,
                        strData, " bytes of data has been sent to the remote server.");
}

// A completed send closes the newest send event of that socket, throttled or
// not, so each send gets its own end time.
void Logging::StampSendStop(SocketPair* objSocketPair, const char* strErrorText, int intType, int intThrottledType)
{
    // Searches the history from its newest event back and stamps only the first send start found;
    // a history with none is left as it is.
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(strErrorText, [&] {
        auto h = FindHistory(objSocketPair);
        if (!h) return;
        const auto& events = h->mobjSocketPairEvents;
        // Counting down finds the latest send start first, so each completed send stamps its own
        // start and not an earlier one.
        for (int i = events.Count(); i >= 1; --i) {
            const auto& ev = events.Item(i);
            if (ev->mobjEventType == intType || ev->mobjEventType == intThrottledType) {
                ev->mstrEventEndTime = General::GetSystemTimeString(true);
                break;
            }
        }
    });
}

void Logging::ServerBytesSendStop(SocketPair* objSocketPair)
{
    StampSendStop(objSocketPair, kServerSendStop, SocketEventType::ServerBytesSendStart,
                  SocketEventType::ServerBytesSendStartThrottled);
}

void Logging::ClientBytesSendStop(SocketPair* objSocketPair)
{
    StampSendStop(objSocketPair, kClientSendStop, SocketEventType::ClientBytesSendStart,
                  SocketEventType::ClientBytesSendStartThrottled);
}

// The description reads the fixed text, the error number, ", " and the error text; for error 5
// that is the sentence ending in "5, " followed by the text.
void Logging::RecordBadState(SocketPair* objSocketPair, const char* strErrorText, int intType, const char* strText,
                             int lngError, const QString& strError, bool blnNextEventFollowOn)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(strErrorText, [&] {
        auto h = FindHistory(objSocketPair);
        if (!h) return;
        auto ev = NewEvent(blnNextEventFollowOn, intType,
                           QLatin1String(strText) + QString::number(lngError) + QStringLiteral(", ") + strError);
        // Kept on the history too, so SocketNodeText picks the "Dead With Error" form once the
        // pair dies.
        h->mlngErrorNumber = lngError;
        h->mstrErrorString = strError;
        LogEvent(objSocketPair, ev);
        RefreshRow(ev, *h, false, false);
    });
}

void Logging::ServerInBadState(SocketPair* objSocketPair, int lngError, const QString& strError, bool blnNextEventFollowOn)
{
    RecordBadState(objSocketPair, kServerBadState, SocketEventType::ServerInBadState,
                   "The local server socket is in a error state: ", lngError, strError, blnNextEventFollowOn);
}

void Logging::ClientInBadState(SocketPair* objSocketPair, int lngError, const QString& strError, bool blnNextEventFollowOn)
{
    RecordBadState(objSocketPair, kClientBadState, SocketEventType::ClientInBadState,
                   "The local client socket is in a error state: ", lngError, strError, blnNextEventFollowOn);
}

// intDataBeingDangled 0 is the server side, 1 the client side and 2 both; any other value records
// nothing.
void Logging::DanglingStatusChanged(SocketPair* objSocketPair, bool blnDanglingOn, int intDataBeingDangled,
                                    int lngTimeDuringDangle)
{
    if (!General::gblnLoggingEnabled || !objSocketPair) return;
    Trap(kDangling, [&] {
        auto h = FindHistory(objSocketPair);
        // A missing history or an unknown side records nothing and makes no report.
        if (!h || intDataBeingDangled < 0 || intDataBeingDangled > 2) return;
        const QString duration = QString::number(lngTimeDuringDangle);
        // For both sides the client-side event is logged with follow-on true, since the
        // server-side event comes straight after it.
        if (intDataBeingDangled == 1 || intDataBeingDangled == 2) {
            auto ev = blnDanglingOn
                ? NewEvent(intDataBeingDangled == 2, SocketEventType::ClientDanglingStarted,
                           QStringLiteral("Remote client side dangling has started. No more data will be sent to the remote client for ")
                               + duration + QStringLiteral(" mSecs."))
                : NewEvent(intDataBeingDangled == 2, SocketEventType::ClientDanglingStopped,
                           QStringLiteral("Remote client side dangling has stopped."));
            LogEvent(objSocketPair, ev);
            RefreshRow(ev, *h, false, false);
        }
        // The server-side event is always logged with follow-on false: it is the last of the pair,
        // or the only one.
        if (intDataBeingDangled == 0 || intDataBeingDangled == 2) {
            auto ev = blnDanglingOn
                ? NewEvent(false, SocketEventType::ServerDanglingStarted,
                           QStringLiteral("Remote server side dangling has started. No more data will be sent to the remote server for ")
                               + duration + QStringLiteral(" mSecs."))
                : NewEvent(false, SocketEventType::ServerDanglingStopped,
                           QStringLiteral("Remote server side dangling has stopped."));
            LogEvent(objSocketPair, ev);
            RefreshRow(ev, *h, false, false);
        }
    });
}

// ---------------------------------------------------------------------------
// Tree loaders

void Logging::LoadAllProtocols(Listening* mobjListening)
{
    // Adds one node under the root for each entry of the stored "PortsInUse" section, keyed
    // "PROTO" plus the port text and tagged with the port text that PartnersOfNode and
    // RefreshBranch read back.
    Trap(kLoadProtocols, [&] {
        tsy::KeyedTree* tree = SocketTree();
        if (!tree) return;
        const auto ports = tsy::Settings::GetAllSettings(QStringLiteral("PortsInUse"));
        for (const auto& [port, description] : ports) {
            bool listening = false;
            // Listening sockets are kept under "KEY" plus the port text; a port with no such
            // socket, or one not in the listening state, is marked "Not Listening".
            const QString socketKey = QStringLiteral("KEY") + port;
            if (mobjListening && mobjListening->mcolListeningSocket.Exists(socketKey)) {
                const tsy::Winsock* socket = mobjListening->mcolListeningSocket.Item(socketKey);
                listening = socket && socket->State() == tsy::Winsock::sckListening;
            }
            const QString key = QStringLiteral("PROTO") + port;
            // Added without an existence test, so the root must have been cleared of its port
            // nodes first.
            tree->Add(QStringLiteral("ROOT"), key,
                      description + QStringLiteral(" (") + port + QLatin1Char(')')
                          + (listening ? QString() : QStringLiteral(" - Not Listening")),
                      kImgProtocol);
            tree->SetTag(key, port);
        }
        // Selecting the root after the load gives the tree a selection that exists.
        if (tree->Exists(QStringLiteral("ROOT"))) tree->Select(QStringLiteral("ROOT"));
        if (frmMain::IsLoaded()) frmMain::Instance()->RefreshPaneTitles();
    });
}

// One partners node for each different client and server pair among this port's histories; those
// already present are skipped, so the call also fills in what a node lacks.
void Logging::LoadAllCommsPartners(int lngListeningPort)
{
    Trap(kLoadPartners, [&] {
        tsy::KeyedTree* tree = SocketTree();
        if (!tree) return;
        const QString portKey = ProtocolKey(lngListeningPort);
        for (const auto& h : mobjSocketPairHistory) {
            // Histories of other ports are skipped.
            if (h->mlngLocalServerPort != lngListeningPort) continue;
            const QString key = ConnectionKey(*h);
            if (tree->Exists(key)) continue;
            tree->Add(portKey, key, GetConnectionName(*h), kImgConnection);
            tree->SetTag(key, h->mstrRemoteClientIP + QLatin1Char(' ') + h->mstrRemoteServerIP);
        }
    });
}

// Every socket of exactly these partners, dead ones included with their disconnected image; nodes
// are added without a test, so the node's children must have been removed first, as
// OpenPartnersNode does.
void Logging::LoadAllConnections(const QString& strClientAddress, const QString& strServerAddress, int lngListeningPort)
{
    Trap(kLoadConnections, [&] {
        tsy::KeyedTree* tree = SocketTree();
        if (!tree) return;
        const QString partners = ConnectionKey(lngListeningPort, strClientAddress, strServerAddress);
        for (const auto& h : mobjSocketPairHistory) {
            if (h->mstrRemoteClientIP != strClientAddress || h->mstrRemoteServerIP != strServerAddress
                || h->mlngLocalServerPort != lngListeningPort)
                continue;
            // A dead history keeps its node, so closed connections stay visible until the purge
            // removes their histories.
            tree->Add(partners, h->mstrSocketPairKey, SocketNodeText(*h),
                      h->mblnDead ? kImgSocketDisconnected : kImgSocket);
            tree->SetTag(h->mstrSocketPairKey, h->mstrSocketPairKey);
        }
    });
}

void Logging::LoadAllEvents(const QString& strSocketHistoryKey)
{
    Trap(kLoadEvents, [&] {
        // The pane is cleared first, so it holds only the replay of the socket being opened.
        if (frmMain::IsLoaded() && frmMain::Instance()->txtRealTime) frmMain::Instance()->txtRealTime->clear();
        auto h = mobjSocketPairHistory.Item(strSocketHistoryKey);
        tsy::KeyedTree* tree = SocketTree();
        if (!tree) return;
        // Item fails on a missing history, and the failure is reported instead of the events being
        // loaded.
        const int held = h->mobjSocketPairEvents.Count();
        // Nodes are numbered by position from 1; with 50 events held, those numbered 31 to 50 that
        // carry data are replayed, drawn at once rather than through the timer.
        for (int i = 1; i <= held; ++i) {
            const auto& ev = h->mobjSocketPairEvents.Item(i);
            const QString key = strSocketHistoryKey + QLatin1Char('-') + QString::number(i);
            tree->Add(strSocketHistoryKey, key, ev->mstrDescription, kImgEvent);
            tree->SetTag(key, key);
            // Opening a socket replays the data of its newest 20 events.
            if (i > held - 20 && !ev->mstrData.isEmpty()) DisplayRealTimeData(ev, true);
        }
    });
}

// Adds the event nodes from position intFrom to the end; with 6 events and intFrom 4 it adds "-4",
// "-5" and "-6". The tree must not be null and those keys must not exist yet.
void Logging::AddEventNodes(const QString& strSocketKey, const SocketPairHistory& objHistory, int intFrom)
{
    tsy::KeyedTree* tree = SocketTree();
    const int held = objHistory.mobjSocketPairEvents.Count();
    // intFrom below 1 starts at the first event.
    for (int i = std::max(intFrom, 1); i <= held; ++i) {
        const QString key = strSocketKey + QLatin1Char('-') + QString::number(i);
        tree->Add(strSocketKey, key, objHistory.mobjSocketPairEvents.Item(i)->mstrDescription, kImgEvent);
        tree->SetTag(key, key);
    }
}

// Brings an open branch back in line with the histories without rebuilding it, with the node's
// image deciding which level it is.
void Logging::RefreshBranch(const QString& strKey)
{
    tsy::KeyedTree* tree = SocketTree();
    if (!tree || !tree->Exists(strKey)) return;
    // The image is read once, before any children change.
    const QString image = tree->Image(strKey);
    // Takes away the children that stand for nothing the histories hold now.
    const auto keepOnly = [&](const QSet<QString>& wanted) {
        for (const QString& child : tree->ChildKeys(strKey))
            if (!wanted.contains(child) && tree->Exists(child)) tree->Remove(child);
    };
    // A port node: partners nodes that no history of the port maps to any more go, then the
    // missing ones are added.
    if (image == kImgProtocol) {
        const int port = tree->Tag(strKey).toString().trimmed().toInt();
        // The loader runs only when the pruning completed, so it never adds next to nodes that
        // should have gone.
        const bool kept = Trap(kLoadPartners, [&] {
            QSet<QString> wanted;
            for (const auto& h : mobjSocketPairHistory)
                if (h->mlngLocalServerPort == port) wanted.insert(ConnectionKey(*h));
            keepOnly(wanted);
        });
        // LoadAllCommsPartners skips the keys that exist, so only the missing partners are added.
        if (kept) LoadAllCommsPartners(port);   // adds those it lacks
    } else if (image == kImgConnection) {
        // A partners node: the sockets of these partners stay, any other child goes, and matching
        // sockets found under other partners are moved here.
        Trap(kLoadConnections, [&] {
            const Partners partners = PartnersOfNode(*tree, strKey);
            QList<std::shared_ptr<SocketPairHistory>> matching;
            QSet<QString> wanted;
            for (const auto& h : mobjSocketPairHistory) {
                if (h->mstrRemoteClientIP != partners.strClient || h->mstrRemoteServerIP != partners.strServer
                    || h->mlngLocalServerPort != partners.lngPort)
                    continue;
                matching.append(h);
                wanted.insert(h->mstrSocketPairKey);
            }
            keepOnly(wanted);
            for (const auto& h : matching) {
                const QString& key = h->mstrSocketPairKey;
                // A socket already under this node keeps its place; one left under another node is
                // removed and added again here.
                if (tree->Exists(key)) {
                    if (tree->ParentKey(key) == strKey) continue;
                    tree->Remove(key);   // left behind under partners it has left
                }
                tree->Add(strKey, key, SocketNodeText(*h), h->mblnDead ? kImgSocketDisconnected : kImgSocket);
                tree->SetTag(key, key);
            }
        });
    } else if (image == kImgSocket || image == kImgSocketDisconnected) {
        Trap(kLoadEvents, [&] {
            const auto h = mobjSocketPairHistory.Item(tree->Tag(strKey).toString());
            // The event nodes shown are numbered by position, the purge
            // renumbering them while the branch is closed too: only the
            // events that came meanwhile are missing.
            int shown = tree->Children(strKey);
            // The last node shown should be "<key>-<count shown>"; with 5 shown and 8 held, events
            // 6 to 8 are added.
            const QString last = strKey + QLatin1Char('-') + QString::number(shown);
            // More nodes than events, or a last node that is missing or elsewhere, means the
            // numbering no longer matches, and the events are loaded again from 1.
            if (shown > h->mobjSocketPairEvents.Count()
                || (shown > 0 && (!tree->Exists(last) || tree->ParentKey(last) != strKey))) {
                tree->RemoveChildren(strKey);
                shown = 0;
            }
            // Adds only what the history holds beyond the nodes already shown.
            AddEventNodes(strKey, *h, shown + 1);
        });
        // A socket's children are event nodes, which have nothing of their own to refresh.
        return;
    } else if (image != kImgAllActivity) {
        // Any other image, such as an event node, has nothing to refresh.
        return;
    }
    // Below it, the branches left open were not kept while it was closed either.
    for (const QString& child : tree->ChildKeys(strKey))
        if (tree->Exists(child) && tree->Expanded(child)) RefreshBranch(child);
}

// ---------------------------------------------------------------------------
// Real-time queues

void Logging::ManageRealTimeData(const std::shared_ptr<SocketEvent>& objEvent, SocketPair* objSocketPair)
{
    // Only the six plain data types are passed on; the pane is used when its first display choice
    // is set, or when the pair lies on the path of the selected node.
    Trap(kManageRealTime, [&] {
        switch (objEvent->mobjEventType) {
        case SocketEventType::ClientBytesReceived:
        case SocketEventType::ClientBytesBuffered:
        case SocketEventType::ServerBytesBuffered:
        case SocketEventType::ServerBytesSendStart:
        case SocketEventType::ServerBytesReceived:
        case SocketEventType::ClientBytesSendStart: break;
        default: return;   // the dangled and throttled variants never reach the pane live
        }
        // IsSocketPairSelected answers false on any failure, so a pair without a history is shown
        // only under the first display choice.
        if (frmRealTimeData::Instance()->optRealTimeDisplay.Value(0) || IsSocketPairSelected(objSocketPair->SocketPairKey()))
            DisplayRealTimeData(objEvent);
    });
}

// Queues one block made of a preamble, the event's data and a colour; blnDrawAtOnce draws it at
// once instead of through the coalescing timer, as the replay does.
void Logging::DisplayRealTimeData(const std::shared_ptr<SocketEvent>& objEvent, bool blnDrawAtOnce)
{
    Trap(kDisplayRealTime, [&] {
        frmRealTimeData* rt = frmRealTimeData::Instance();
        // Checked again here because the replay from LoadAllEvents comes straight to this method.
        if (!rt->chkShowRealTimeData->isChecked()) return;
        const auto ticked = [](const QCheckBox* box) { return frmRealTimeData::Value(box) != 0; };
        const int type = objEvent->mobjEventType;
        // The buffered types follow the box of the direction the data came
        // from, although they are drawn as the send they lead to.
        bool wanted = true;
        QString direction;
        int label = -1;
        // Each data type picks the check box that lets it through, the direction text and the
        // colour label used below.
        switch (type) {
        case SocketEventType::ClientBytesReceived:
            wanted = ticked(rt->chkServerToTSY);
            direction = QStringLiteral("From: Remote server, To: TSY's internal socket client");
            label = 3;
            break;
        case SocketEventType::ClientBytesBuffered:
        case SocketEventType::ClientBytesSendStart:
            wanted = type == SocketEventType::ClientBytesBuffered
                         ? ticked(rt->chkServerToTSY) && ticked(rt->chkIncludeBufferedData)
                         : ticked(rt->chkTSYToServer);
            direction = QStringLiteral("From: TSY's internal socket client, To: Remote server");
            label = 1;
            break;
        case SocketEventType::ServerBytesBuffered:
        case SocketEventType::ServerBytesSendStart:
            wanted = type == SocketEventType::ServerBytesBuffered
                         ? ticked(rt->chkClientToTSY) && ticked(rt->chkIncludeBufferedData)
                         : ticked(rt->chkTSYToClient);
            direction = QStringLiteral("From: TSY's internal socket server, To: Remote client");
            label = 2;
            break;
        case SocketEventType::ServerBytesReceived:
            wanted = ticked(rt->chkClientToTSY);
            direction = QStringLiteral("From: Remote client, To: TSY's internal socket server");
            label = 0;
            break;
        default: break;   // reached through the replay only: always shown, plain
        }
        if (!wanted) return;

        // Built in one piece: every data event of a busy relay comes here.
        const QLatin1StringView crlf("\r\n");
        // The preamble always ends its first line with CRLF, so without the stamp it begins with
        // an empty line.
        const bool stamp = rt->chkIncludeDateTimeStamp->isChecked();
        const bool withDirection = rt->chkIncludeDataDirection->isChecked() && !direction.isEmpty();
        const bool withDescription = rt->chkIncludeDescription->isChecked();
        // Sized to the parts chosen plus 6, room for the at most three CRLFs; with the stamp and
        // the description it reads "time", CRLF, "description", CRLF.
        QString preamble;
        preamble.reserve((stamp ? objEvent->mstrEventTime.size() : 0) + (withDirection ? direction.size() : 0)
                         + (withDescription ? objEvent->mstrDescription.size() : 0) + 6);
        if (stamp) preamble += objEvent->mstrEventTime;
        // Direction is left out for replayed types, whose direction text stays empty.
        preamble += crlf;
        if (withDirection) {
            preamble += direction;
            preamble += crlf;
        }
        if (withDescription) {
            preamble += objEvent->mstrDescription;
            preamble += crlf;
        }
        // Colour 0 is used when colour coding is off or the type has no label.
        const int colour = rt->chkColourCode->isChecked() && label >= 0 ? rt->ColourValue(label) : 0;

        // The three queues are appended together, so one index names one block in each of them.
        gstrData.append(objEvent->mstrData);
        gstrPreamble.append(preamble);
        gcolColour.append(colour);
        // Dropping the hidden blocks before any draw keeps the queue from growing while the writer
        // waits.
        DropHiddenRealTimeBlocks();
        // The replay draws each block at once; live events ask for a run that the timer coalesces.
        if (blnDrawAtOnce) RunRealTimeWriter();
        else RequestRealTimeWriterRun();
    });
}

void Logging::DropHiddenRealTimeBlocks()
{
    // Follows the pane writer's own plan, block by block: where a block would
    // empty the pane, the blocks before it would never be seen, so they are
    // dropped now rather than kept, and formatted, for nothing. The plan goes
    // on from the last block's; it starts afresh from the pane as it is when
    // the writer (or anyone) has taken blocks or changed the pane since.
    frmRealTimeData* rt = frmRealTimeData::Instance();
    // The largest length the pane may hold, as the real-time data window gives it.
    const qint64 limit = rt->PaneLimit();
    // With no main window or pane, the plan starts from an empty pane.
    const qint64 pane = frmMain::IsLoaded() && frmMain::Instance()->txtRealTime ? frmMain::Instance()->RealTimePaneLength() : 0;
    const auto empties = [&](qsizetype i) {
        return frmRealTimeData::AddToPane(mlngPlannedLength, limit, rt->ShownLength(gstrData[i].size()), gstrPreamble[i]);
    };
    // firstSeen ends as the last block whose adding would empty the pane; for five queued blocks
    // of which blocks 1 and 3 would empty it, blocks 0 to 2 are dropped.
    qsizetype firstSeen = 0;
    // Only one block has come since the last plan and the pane has not changed, so only the new
    // block needs testing against the planned length.
    if (mlngPlannedBlocks + 1 == gstrData.size() && mlngPlannedFromPane == pane) {
        if (empties(gstrData.size() - 1)) firstSeen = gstrData.size() - 1;
    } else {
        // Otherwise the plan restarts from the pane's current length and tests every queued block
        // in order.
        mlngPlannedLength = pane;
        for (qsizetype i = 0; i < gstrData.size(); ++i)
            if (empties(i)) firstSeen = i;
    }
    // Removes from the front of all three queues together, keeping them in step.
    for (; firstSeen > 0; --firstSeen) {
        gstrData.removeFirst();
        gstrPreamble.removeFirst();
        gcolColour.removeFirst();
    }
    // Recorded so that the next call can tell whether it may go on from this plan.
    mlngPlannedBlocks = gstrData.size();
    mlngPlannedFromPane = pane;
}

void Logging::RequestRealTimeWriterRun()
{
    // Drawing inside every event would make a fast relay crawl: runs are
    // coalesced to at most one every 100 ms (the pane's own timer interval),
    // each drawing everything queued.
    if (!mtmrRealTimeWriter) {
        mtmrRealTimeWriter = std::make_unique<QTimer>();
        mtmrRealTimeWriter->setSingleShot(true);
        QObject::connect(mtmrRealTimeWriter.get(), &QTimer::timeout, [this] { RunRealTimeWriter(); });
    }
    // A run already pending will draw the new block too.
    if (mtmrRealTimeWriter->isActive()) return;
    constexpr qint64 kInterval = 100;
    // With no run yet the wait is 0; after a run 30 ms ago it is 70 ms, and 100 ms or more ago is
    // clamped to 0.
    const qint64 since = mtimLastWriterRun.isValid() ? mtimLastWriterRun.elapsed() : kInterval;
    mtmrRealTimeWriter->start(int(std::clamp<qint64>(kInterval - since, 0, kInterval)));
}

void Logging::RunRealTimeWriter()
{
    // Stamped before the early return, so the spacing counts from this attempt even when there was
    // nothing to draw.
    mtimLastWriterRun.start();
    // Nothing queued, or no main window to draw into: the queue stays as it is.
    if (gstrData.isEmpty() || !frmMain::IsLoaded()) return;
    // The main window's timer handler does the drawing, taking the queued blocks.
    Trap(kDisplayRealTime, [] { frmMain::Instance()->tmrRealTimeData_Timer(); });
}

// Whether the connection lies on the path from the root to the tree's
// highlighted node; one of its event nodes does not count. Any failure (no
// highlighted node, no history, no node for its partners) answers false.
bool Logging::IsSocketPairSelected(const QString& strKey)
{
    const tsy::KeyedTree* tree = SocketTree();
    return tree && IsSocketPairUnder(strKey, tree->SelectedKey());
}

// The same path test for any node of the tree.
bool Logging::IsSocketPairUnder(const QString& strKey, const QString& strNode)
{
    // The catch turns any failure of these lookups into false.
    try {
        const tsy::KeyedTree* tree = SocketTree();
        if (!tree || strNode.isEmpty()) return false;
        if (strNode == QLatin1String("ROOT")) return true;
        // Item fails on a missing history, and the catch answers false for it.
        const SocketPairHistory& h = *mobjSocketPairHistory.Item(strKey);
        if (strNode == ProtocolKey(h.mlngLocalServerPort)) return true;
        const QString partners = ConnectionKey(h);
        if (!tree->Exists(partners)) return false;
        // An event node's key, "<pair key>-n", equals none of these, so it answers false.
        return strNode == partners || (strNode == strKey && tree->Exists(strKey));
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Details list (the rows: LoggingDetails.cpp)

bool Logging::ShouldSocketDetailsBeUpdated()
{
    // Uses the node last clicked, not the highlighted one, since the list was filled by that
    // click.
    tsy::KeyedTree* tree = SocketTree();
    const QString selected = SelectedNodeKey();
    if (!tree || !tree->Exists(selected)) return false;
    const QString image = tree->Image(selected);
    // The root, a port or a partners node lists connections; a socket node lists its events
    // instead.
    return image == kImgAllActivity || image == kImgProtocol || image == kImgConnection;
}

// Whether the list shows connections and a click on its node, the one last
// clicked (not the highlight, which the keyboard moves without a refill),
// would list this one.
bool Logging::IsConnectionOfListedNode(const QString& strKey)
{
    return ShouldSocketDetailsBeUpdated() && IsSocketPairUnder(strKey, SelectedNodeKey());
}

// A connection whose attempt succeeded or failed has moved to other partners:
// it joins or leaves the listed partners' rows as a click there would show it.
void Logging::FollowMovedConnection(const SocketPairHistory& h)
{
    // Adds the row when a click on the listed node would now show the connection, or removes it
    // when that node's list no longer would.
    const bool listed = IsSocketListed(h.mstrSocketPairKey);
    if (IsConnectionOfListedNode(h.mstrSocketPairKey)) {
        if (!listed) AddConnectionRow(h);
    } else if (listed && ShouldSocketDetailsBeUpdated()) {
        RemoveRow(h.mstrSocketPairKey);
    }
}

// ---------------------------------------------------------------------------
// Purge

namespace {

// The purge limits as the options window holds them at this moment: what is
// typed there applies at the next pass, stored or not. Reading the window
// loads it, hidden.
struct PurgeOptions {
    bool discard = true;
    // Kept as typed; ParseNumeric later decides whether each is a number, and a box that is not
    // makes the pass skip the step that needs it.
    QString numberToKeep;
    QString maxMemorySize;
    QString maxEventCount;
    bool removeEphemeralReferences = true;
};

// The check boxes count as ticked only when their value is 1.
PurgeOptions ReadPurgeOptions()
{
    frmOptions* options = frmOptions::Instance();
    PurgeOptions o;
    o.discard = frmOptions::Value(options->chkDiscard) == 1;
    o.numberToKeep = options->txtNumberToKeep->text();
    o.maxMemorySize = options->txtMaxMemorySize->text();
    o.maxEventCount = options->txtMaximumEventCount->text();
    o.removeEphemeralReferences = frmOptions::Value(options->chkRemoveEphemeralPortReferences) == 1;
    return o;
}

} // namespace

void Logging::KillDeadSocketConnections()
{
    Trap(kKillDead, [&] {
        // Read at every pass, so a change in the options window applies at the next one.
        const PurgeOptions o = ReadPurgeOptions();
        // The empty dynamic ports are removed whenever discarding is on, even when the numbers
        // below cannot be read.
        if (o.discard) RemoveEmptyEphemeralPorts();

        const auto keep = tsy::Numbers::ParseNumeric(o.numberToKeep);
        const auto memory = tsy::Numbers::ParseNumeric(o.maxMemorySize);
        // A limit that is not a number or is negative, or discarding being off, ends the pass
        // here, so the event-count trim below is skipped too.
        if (!keep || !memory || *keep < 0 || *memory < 0 || !o.discard) return;

        // Dead histories beyond the number to keep, oldest first; the live ones
        // passed count against the steps.
        const int histories = mobjSocketPairHistory.Count();
        if (*keep < histories) {
            // With 30 histories and 10 to keep this makes 20 steps walking from the oldest; a
            // fractional number to keep is rounded half to even, so 19.5 steps become 20.
            const qint64 steps = qint64(tsy::Numbers::RoundHalfEven(histories - *keep));
            int position = 1;
            for (qint64 step = 0; step < steps && position <= mobjSocketPairHistory.Count(); ++step) {
                // A removed history lets the next one take its position, so the position stays; a
                // live history or a failed removal moves on.
                if (mobjSocketPairHistory.Item(position)->mblnDead && KillSocketHistory(position)) continue;
                ++position;
            }
        }

        // Dead histories while the data held exceeds the memory limit. A removal
        // that fails moves on, so one bad history cannot stall the pass.
        const double limitBytes = *memory * 1024.0;
        int position = 1;
        // Stops once the total is at or under the limit, or when every history has been passed.
        while (limitBytes < double(mlngTotalMemoryAllocated) && position <= mobjSocketPairHistory.Count()) {
            if (mobjSocketPairHistory.Item(position)->mblnDead && KillSocketHistory(position)) continue;
            ++position;
        }

        // Every history down to its newest events. A negative limit keeps
        // everything, like a negative number to keep, and so does one of 2^31
        // or more: no history can hold that many.
        const auto maxEvents = tsy::Numbers::ParseNumeric(o.maxEventCount);
        // The limit applies to the events of every history, live or dead.
        if (!maxEvents || *maxEvents < 0 || *maxEvents >= 2147483648.0) return;
        // Rounded half to even, so 2.5 keeps 2 events.
        const qint64 limit = qint64(tsy::Numbers::RoundHalfEven(*maxEvents));
        tsy::KeyedTree* tree = SocketTree();
        const int count = mobjSocketPairHistory.Count();
        // Bounded by both the count taken at the start and the current count.
        for (int i = 1; i <= count && i <= mobjSocketPairHistory.Count(); ++i) {
            const auto& h = mobjSocketPairHistory.Item(i);
            auto& events = h->mobjSocketPairEvents;
            // A history at or under the limit is left alone.
            if (events.Count() <= limit) continue;
            const qint64 excess = events.Count() - limit;
            const QString socketKey = h->mstrSocketPairKey;
            const bool shown = tree && tree->Exists(socketKey);
            if (shown) {
                // The oldest event nodes go first, no more than the node has, since a socket
                // branch may show fewer events than its history holds.
                tree->RemoveFirstChildren(socketKey, int(std::min<qint64>(excess, tree->Children(socketKey))));
                if (frmMain::IsLoaded()) frmMain::Instance()->gblnRequestRedraw = true;
            }
            // Events are removed from the front, the oldest first, and each one's data length is
            // taken off the history's and the overall totals.
            for (qint64 n = 0; n < excess; ++n) {
                const qint64 length = events.Item(1)->mstrData.size();
                events.Remove(1);
                mobjHeapTrim.Freed(length);
                mlngTotalMemoryAllocated -= length;
                h->mlngMemoryAllocated -= length;
                --mlngTotalEvents;
            }
            // The nodes left are renumbered from 1 to match their new positions before the main
            // window and the list follow the change.
            if (shown) RenumberEventNodes(socketKey);
            if (frmMain::IsLoaded()) frmMain::Instance()->FollowSelectedEvent(*h);
            RefreshListedSocket(socketKey);
        }
    });
    // Outside the Trap, so it is asked even after a pass that failed; AfterPass decides from the
    // events logged and the heap reading whether to trim.
    if (mobjHeapTrim.AfterPass(mlngEventsLogged, mfnReadHeapUse)) TrimHeap();
}

// Event nodes are numbered by position; after the oldest went, the rest take
// the numbers from 1 again. Their tags keep the numbers they were added with.
void Logging::RenumberEventNodes(const QString& strSocketKey)
{
    // The tree must not be null; the caller renumbers only a node it found.
    tsy::KeyedTree* tree = SocketTree();
    const QString selected = tree->SelectedKey();
    const bool childSelected = tree->Exists(selected) && tree->ParentKey(selected) == strSocketKey;
    // Only the oldest went, so each key goes to a lower number that is
    // already free: the nodes keep their places instead of being rebuilt,
    // which under traffic happened at every purge pass.
    const bool renumbered = tree->RenumberChildren(strSocketKey, strSocketKey + QLatin1Char('-'));
    // A selected event node would now carry the number of another event, so the selection moves up
    // to the socket node.
    if (renumbered && childSelected) tree->Select(strSocketKey);
}

bool Logging::KillSocketHistory(int intPosition)
{
    // Answers whether every step completed; the purge loops count on a true answer meaning the
    // position now holds the next history.
    return Trap(kKillHistory, [&] {
        const auto h = mobjSocketPairHistory.Item(intPosition);
        const QString key = h->mstrSocketPairKey;
        // The totals are reduced first, from the history's own counts.
        mlngTotalMemoryAllocated -= h->mlngMemoryAllocated;
        mlngTotalEvents -= h->mobjSocketPairEvents.Count();
        mobjHeapTrim.Freed(h->mlngMemoryAllocated);
        // The pair itself is unloaded by the main window's timer once terminated,
        // never from here: this can run inside one of that pair's own reports.
        if (General::gobjListening && General::gobjListening->mobjSocketPairs.Exists(key))
            General::gobjListening->mobjSocketPairs.Remove(key);
        // The socket node, any list row and any diagram reference to the history go before the
        // history itself.
        tsy::KeyedTree* tree = SocketTree();
        if (tree && tree->Exists(key)) tree->Remove(key);
        if (IsSocketListed(key)) RemoveRow(key);
        // The diagram's history goes with the rest, not kept alive by it.
        if (frmMain::IsLoaded() && frmMain::Instance()->mobjCurrentHistory == h)
            frmMain::Instance()->mobjCurrentHistory.reset();
        // Removing by position shifts every later history down by one.
        mobjSocketPairHistory.Remove(intPosition);
    });
}

void Logging::RemoveEmptyEphemeralPorts()
{
    // Uses the reference switch as the options window holds it now.
    RemoveEmptyEphemeralPorts(ReadPurgeOptions().removeEphemeralReferences);
}

void Logging::RemoveEmptyEphemeralPorts(bool blnRemoveReferences)
{
    // Handles only the ports stored as dynamically allocated, and only those no longer listening.
    Trap(kRemoveEphemeral, [&] {
        const auto ports = tsy::Settings::GetAllSettings(QStringLiteral("PortsInUse"));
        for (const auto& [portText, description] : ports) {
            // Other stored ports are never removed here.
            if (!description.contains(QLatin1String("Dynamically allocated"))) continue;
            const QString socketKey = QStringLiteral("KEY") + portText;
            Listening* listening = General::gobjListening;
            // A port whose listening socket is still in the listening state is kept.
            if (listening && listening->mcolListeningSocket.Exists(socketKey)) {
                const tsy::Winsock* socket = listening->mcolListeningSocket.Item(socketKey);
                if (socket && socket->State() == tsy::Winsock::sckListening) continue;
            }
            const int port = portText.toInt();
            // Finds the first history that came in through this port, and only that one.
            int found = 0;
            for (int i = 1; i <= mobjSocketPairHistory.Count(); ++i) {
                if (mobjSocketPairHistory.Item(i)->mlngWasListeningOnPort == port) {
                    found = i;
                    break;
                }
            }
            // A live connection from the port keeps it.
            if (found && !mobjSocketPairHistory.Item(found)->mblnDead) continue;
            // With references to be kept, a dead history from the port keeps it too.
            if (found && !blnRemoveReferences) continue;
            tsy::KeyedTree* tree = SocketTree();
            const QString portKey = QStringLiteral("PROTO") + portText;
            if (tree && tree->Exists(portKey)) tree->Remove(portKey);
            // The port's node goes from the tree before the port itself is deleted.
            General::DeleteEphemeralPort(port);
            // Only the history found above is removed with the port.
            if (found) KillSocketHistory(found);
        }
    });
}

void Logging::ClearAllData()
{
    // One pass over every history removes the dead ones; live ones stay, with all their events.
    Trap(kClearAll, [&] {
        const int steps = mobjSocketPairHistory.Count();
        int position = 1;
        // As in the purge, a removed history lets the next take its position, and a live one or a
        // failed removal moves on.
        for (int step = 0; step < steps && position <= mobjSocketPairHistory.Count(); ++step) {
            if (mobjSocketPairHistory.Item(position)->mblnDead && KillSocketHistory(position)) continue;
            ++position;
        }
        // Their dead histories are gone, so the reference switch does not matter here.
        RemoveEmptyEphemeralPorts(true);

        // The root through the tree's own click, which rebuilds the lower
        // levels and the list and resets what hangs on the selection.
        if (frmMain::IsLoaded()) {
            // Selecting the root and running its click handler rebuilds the list and the open
            // levels from what is left.
            frmMain* main = frmMain::Instance();
            if (main->tvwSockets->Exists(QStringLiteral("ROOT"))) main->tvwSockets->Select(QStringLiteral("ROOT"));
            main->tvwSockets_NodeClick(QStringLiteral("ROOT"));
        }
        if (frmMain::IsLoaded() && frmMain::Instance()->txtRealTime) frmMain::Instance()->txtRealTime->clear();
    });
}
