// One relayed connection: turns every socket event and timer tick into a
// call of its protocol handler, and offers the handler connect, send (with
// throttling), close and the peers' addresses.
#include "engine/SocketPair.h"

#include "engine/General.h"
#include "engine/frmError.h"
#include "engine/frmProblemSimulation.h"
#include "platform/KeyedCollection.h"
#include "platform/LoadedWindows.h"
#include "platform/PairKeyMap.h"
#include "platform/WindowTimer.h"
#include "platform/Winsock.h"
#include "protocols/ProtocolHandler.h"

#include <QHash>

#include <exception>
#include <limits>

namespace {

// A failure inside an event of the pair is written to the error log so the
// program goes on; the handler is not told.
void LogEventFailure(const QString& strWhat, std::exception_ptr e)
{
    // strWhat completes the sentence: "start dangling the connection" gives "An error occurred
    // while attempting to start dangling the connection.  The operating system reports: ", and the
    // caught exception goes with that text to General::LogFailure.
    General::LogFailure(QStringLiteral("An error occurred while attempting to ") + strWhat
                            + QStringLiteral(".  The operating system reports: "),
                        e);
}

// The loaded pairs' keys. A test may give two pairs one key, so each key
// counts its holders.
struct LoadedPairKeys {
    // Holds a key once for as long as at least one loaded pair holds it, however many pairs share
    // it.
    tsy::PairKeyMap map;
    // Counts holders per bit that PairKeyMap::Bit gives a key; an entry exists only while its
    // count is one or more.
    QHash<int, int> holders;

    void Hold(const QString& key)
    {
        // A key whose bit is negative is neither counted nor added. Only the first holder calls
        // Added: a second pair with the same key just raises the count from 1 to 2.
        const int bit = tsy::PairKeyMap::Bit(key);
        if (bit >= 0 && ++holders[bit] == 1) map.Added(key);
    }
    void Release(const QString& key)
    {
        const int bit = tsy::PairKeyMap::Bit(key);
        // Releasing a key that is not held, or whose bit is negative, does nothing, so an extra
        // Release cannot drive a count below zero.
        if (bit < 0 || !holders.contains(bit)) return;
        // Only the last holder removes the key: with two holders the first Release leaves 1 and
        // the map untouched, and the second drops the entry and calls Removed.
        if (--holders[bit] > 0) return;
        holders.remove(bit);
        map.Removed(key);
    }
};

// Built on first use; the function-local static makes that first construction happen once.
LoadedPairKeys& Loaded()
{
    // Never destroyed: a pair may go after the statics at exit.
    static auto* keys = new LoadedPairKeys;
    return *keys;
}

} // namespace

// A read-only view; keys change only through Hold and Release.
const tsy::PairKeyMap& SocketPair::LoadedKeys()
{
    return Loaded().map;
}

void SocketPair::SetSocketPairKey(const QString& value)
{
    // While loaded, the old key is released before the new one is held, so setting the same key
    // again on a sole holder makes the map see Removed and then Added. Before loading, or after
    // Unload, only the stored key changes and no counts move.
    if (mblnLoaded) {
        Loaded().Release(mstrSocketPairKey);
        Loaded().Hold(value);
    }
    mstrSocketPairKey = value;
}

// The one PeerLeaving is shared by both sockets, so whatever the handler records about a peer
// leaving reaches each of them.
SocketPair::SocketPair(QObject* parent) : QObject(parent), mLeaving(std::make_shared<tsy::PeerLeaving>())
{
    // Both sockets and all five timers are children of the pair and are destroyed with it.
    sckServer = new tsy::Winsock(this);
    sckClient = new tsy::Winsock(this);
    // The outgoing socket takes the descriptor set aside when the request was taken.
    sckClient->DrawReserveFrom(sckServer);
    sckServer->ShareLeaving(mLeaving);
    sckClient->ShareLeaving(mLeaving);
    tmrC2SThrottleDataRequest = new tsy::WindowTimer(this);
    tmrS2CThrottleDataRequest = new tsy::WindowTimer(this);
    tmrDangleStartTimer = new tsy::WindowTimer(this);
    tmrDangleStopTimer = new tsy::WindowTimer(this);
    tmrTerminationTime = new tsy::WindowTimer(this);

    // Only the outgoing socket reports Connected; the server socket takes its connection through
    // Accept in ServerConnected.
    connect(sckClient, &tsy::Winsock::Connected, this, &SocketPair::sckClient_Connect);
    connect(sckClient, &tsy::Winsock::DataArrival, this, &SocketPair::sckClient_DataArrival);
    connect(sckServer, &tsy::Winsock::DataArrival, this, &SocketPair::sckServer_DataArrival);
    connect(sckClient, &tsy::Winsock::Closed, this, &SocketPair::sckClient_Close);
    connect(sckServer, &tsy::Winsock::Closed, this, &SocketPair::sckServer_Close);
    connect(sckClient, &tsy::Winsock::Error, this, &SocketPair::sckClient_Error);
    connect(sckServer, &tsy::Winsock::Error, this, &SocketPair::sckServer_Error);
    connect(sckClient, &tsy::Winsock::SendComplete, this, &SocketPair::sckClient_SendComplete);
    connect(sckServer, &tsy::Winsock::SendComplete, this, &SocketPair::sckServer_SendComplete);
    connect(tmrC2SThrottleDataRequest, &tsy::WindowTimer::Timer, this, &SocketPair::tmrC2SThrottleDataRequest_Timer);
    connect(tmrS2CThrottleDataRequest, &tsy::WindowTimer::Timer, this, &SocketPair::tmrS2CThrottleDataRequest_Timer);
    connect(tmrDangleStartTimer, &tsy::WindowTimer::Timer, this, &SocketPair::tmrDangleStartTimer_Timer);
    connect(tmrDangleStopTimer, &tsy::WindowTimer::Timer, this, &SocketPair::tmrDangleStopTimer_Timer);
    connect(tmrTerminationTime, &tsy::WindowTimer::Timer, this, &SocketPair::tmrTerminationTime_Timer);

    // Runs last, so the pair is registered as loaded only once every socket and timer is wired up.
    Form_Load();
}

SocketPair::~SocketPair()
{
    // After Unload has run, mblnLoaded is false and nothing is unregistered or released a second
    // time.
    if (!mblnLoaded) return;
    tsy::LoadedWindows::Unregister(this);
    Loaded().Release(mstrSocketPairKey);
}

void SocketPair::Form_Load()
{
    // Resets the per-connection flags; mblnLoaded turns true here and turns false only in Unload.
    mblnDead = false;
    mblnClientInitialised = false;
    mblnLoaded = true;
    tsy::LoadedWindows::Register(this, QStringLiteral("SocketPair"));
}

void SocketPair::Form_Unload()
{
    // Drops only the pair's own reference; the handler lives on while any other owner holds it.
    mobjProtocolHandler.reset();
}

void SocketPair::Unload()
{
    // A second Unload returns at once.
    if (!mblnLoaded) return;
    // Cleared first, so a later SetSocketPairKey no longer moves key counts and the destructor
    // skips the release.
    mblnLoaded = false;
    tsy::LoadedWindows::Unregister(this);
    Loaded().Release(mstrSocketPairKey);
    // Nothing reaches the handler any more: the sockets and timers go with us.
    for (QObject* control : {static_cast<QObject*>(sckServer), static_cast<QObject*>(sckClient),
                             static_cast<QObject*>(tmrC2SThrottleDataRequest),
                             static_cast<QObject*>(tmrS2CThrottleDataRequest),
                             static_cast<QObject*>(tmrDangleStartTimer), static_cast<QObject*>(tmrDangleStopTimer),
                             static_cast<QObject*>(tmrTerminationTime)})
        control->disconnect(this);
    // Besides being cut off from the pair's slots, the timers are stopped so they run no more
    // until deletion.
    for (tsy::WindowTimer* t : {tmrC2SThrottleDataRequest, tmrS2CThrottleDataRequest, tmrDangleStartTimer,
                                tmrDangleStopTimer, tmrTerminationTime})
        t->SetEnabled(false);
    Form_Unload();
    // Destruction waits for the event loop, so a slot of this pair that calls Unload can still
    // return through its own code.
    deleteLater();
}

// ---- timers ------------------------------------------------------------------

bool SocketPair::Armed(const tsy::WindowTimer* timer) { return timer->Enabled() && timer->Interval() >= 1; }

void SocketPair::Arm(tsy::WindowTimer* timer, int period)
{
    // Arming always starts a fresh count: a second dangle start during a
    // dangle runs the full duration again, and each throttled slice's wait
    // counts from its own send.
    timer->SetEnabled(false);
    // A negative period becomes 0, and an enabled timer whose interval is 0 does not count as
    // armed, so a throttle with period 0 makes IsClientSendingData report false.
    timer->SetInterval(period < 0 ? 0 : period);
    timer->SetEnabled(true);
}

void SocketPair::Disarm(tsy::WindowTimer* timer)
{
    // Zeroing the interval as well keeps Armed false even if the timer is enabled again without a
    // new interval.
    timer->SetInterval(0);
    timer->SetEnabled(false);
}

// ---- public members ----------------------------------------------------------

void SocketPair::Terminate()
{
    // Only a connected socket is closed, but the pair is marked terminated in every case.
    if (sckServer->State() == tsy::Winsock::sckConnected) sckServer->Close();
    if (sckClient->State() == tsy::Winsock::sckConnected) sckClient->Close();
    mblnTerminated = true;
}

// The handler is bound to the pair before Accept, so a refused accept is reported to it as
// ServerError and LocalServerAcceptedConnection is not called.
void SocketPair::ServerConnected(qint64 lngRequestId, std::shared_ptr<ProtocolHandler> objProtocolHandler)
{
    try {
        mobjProtocolHandler = objProtocolHandler;
        // The handler keeps a plain back-pointer to this pair and the program-wide logging object.
        objProtocolHandler->mobjSocketPair = this;
        objProtocolHandler->mobjLogging = General::gobjLogging;
        tsy::SocketError err;
        if (!sckServer->Accept(lngRequestId, &err)) {
            objProtocolHandler->ServerError(err.number, err.description);
            return;
        }
        objProtocolHandler->LocalServerAcceptedConnection();
    } catch (...) {
        // Any exception becomes a number and description through DescribeError and reaches the
        // handler as a server error, but only when a handler was given.
        int number = 0;
        QString description;
        General::DescribeError(std::current_exception(), number, description);
        if (objProtocolHandler) objProtocolHandler->ServerError(number, description);
    }
}

// The request id is not used; the handler is bound the same way and then told of the rejection.
void SocketPair::ConnectionRejected(qint64 /*lngRequestId*/, std::shared_ptr<ProtocolHandler> objProtocolHandler)
{
    try {
        mobjProtocolHandler = objProtocolHandler;
        objProtocolHandler->mobjSocketPair = this;
        objProtocolHandler->mobjLogging = General::gobjLogging;
        objProtocolHandler->LocalServerRejectedConnection();
    } catch (...) {
        int number = 0;
        QString description;
        General::DescribeError(std::current_exception(), number, description);
        if (objProtocolHandler) objProtocolHandler->ServerError(number, description);
    }
}

// Returns false with strError and lngErrorCode filled, either from the socket's error or from a
// caught exception; the handler learns of the established connection in sckClient_Connect.
bool SocketPair::AttemptConnectionToRemoteServer(const QString& strServerIP, int lngServerPort, QString& strError,
                                                 int& lngErrorCode)
{
    try {
        tsy::SocketError err;
        if (!sckClient->Connect(strServerIP, lngServerPort, &err)) {
            strError = err.description;
            lngErrorCode = err.number;
            return false;
        }
        return true;
    } catch (...) {
        General::DescribeError(std::current_exception(), lngErrorCode, strError);
        return false;
    }
}

// The "Server" accessors read sckClient, the socket facing the remote server, and the "Client"
// accessors read sckServer. Both local names are the machine's host name.
int SocketPair::RemoteServerPort() const { return sckClient->RemotePort(); }
QString SocketPair::RemoteServerIP() const { return sckClient->RemoteHostIP(); }
QString SocketPair::RemoteServerName() const { return sckClient->RemoteHost(); }
int SocketPair::RemoteClientPort() const { return sckServer->RemotePort(); }
QString SocketPair::RemoteClientIP() const { return sckServer->RemoteHostIP(); }
QString SocketPair::RemoteClientName() const { return sckServer->RemoteHost(); }
int SocketPair::LocalServerPort() const { return sckServer->LocalPort(); }
QString SocketPair::LocalServerIP() const { return sckServer->LocalIP(); }
QString SocketPair::LocalServerName() const { return tsy::Winsock::LocalHostName(); }
int SocketPair::LocalClientPort() const { return sckClient->LocalPort(); }
QString SocketPair::LocalClientIP() const { return sckClient->LocalIP(); }
QString SocketPair::LocalClientName() const { return tsy::Winsock::LocalHostName(); }

int SocketPair::ServerState() const { return sckServer->State(); }
int SocketPair::ClientState() const { return sckClient->State(); }
void SocketPair::ServerDisconnect() { sckServer->Close(); }
void SocketPair::ClientDisconnect() { sckClient->Close(); }

// True while a throttled slice of that direction waits for its timer's next tick.
bool SocketPair::IsClientSendingData() const { return Armed(tmrC2SThrottleDataRequest); }
bool SocketPair::IsServerSendingData() const { return Armed(tmrS2CThrottleDataRequest); }

// Client send goes through sckClient toward the remote server; server send goes through sckServer
// toward the remote client.
bool SocketPair::ClientSendData(QByteArray strData, QByteArray& strDataSent, QByteArray& strDataStillToBeSent)
{
    return SendData(true, strData, strDataSent, strDataStillToBeSent);
}

bool SocketPair::ServerSendData(QByteArray strData, QByteArray& strDataSent, QByteArray& strDataStillToBeSent)
{
    return SendData(false, strData, strDataSent, strDataStillToBeSent);
}

// Returns true only when a throttled slice was sent and the rest waits for the timer; an
// unthrottled send, an unconnected socket, empty data and any failure all return false.
bool SocketPair::SendData(bool blnClientSide, QByteArray& strData, QByteArray& strDataSent,
                          QByteArray& strDataStillToBeSent)
{
    tsy::Winsock* socket = blnClientSide ? sckClient : sckServer;
    tsy::WindowTimer* timer = blnClientSide ? tmrC2SThrottleDataRequest : tmrS2CThrottleDataRequest;
    ThrottlePacer& pacer = blnClientSide ? mC2SPacer : mS2CPacer;
    // On this early return neither output is written, so the caller's buffers keep their contents.
    if (socket->State() != tsy::Winsock::sckConnected || strData.isEmpty()) return false;
    try {
        int lngAmount = 0;
        int lngPeriod = 0;
        // Sizes beyond int are passed on as int's maximum.
        const int length = int(qMin<qsizetype>(strData.size(), std::numeric_limits<int>::max()));
        const bool blnThrottle =
            frmProblemSimulation::Instance()->IsThrottlingNeeded(!blnClientSide, length, lngAmount, lngPeriod, &pacer);
        tsy::SocketError err;
        if (blnThrottle) {
            // A slice of nothing would never finish the transfer.
            if (lngAmount < 1) lngAmount = 1;
            // With 10 bytes and an amount of 4, 4 are sent and 6 remain; an amount above the size
            // sends everything and leaves the rest empty, yet still counts as throttled and arms
            // the timer.
            QByteArray sent = strData.left(lngAmount);
            QByteArray rest = strData.mid(sent.size());
            // A failed send is thrown so the catch below logs it and returns false before either
            // output is written.
            if (!socket->SendData(sent, &err)) throw tsy::CollectionError(err.number, err.description.toUtf8().constData());
#ifdef TSY_BYTE_COUNT
            CheckSendCount(blnClientSide);
#endif
            // The outputs are set only after the slice was handed to the socket; the armed timer
            // later asks the handler to send what remains.
            strDataSent = sent;
            strDataStillToBeSent = rest;
            Arm(timer, lngPeriod);
            return true;
        }
        // An unthrottled send stops any tick still pending for this direction; a disabled timer is
        // not armed.
        timer->SetEnabled(false);
        if (!socket->SendData(strData, &err)) throw tsy::CollectionError(err.number, err.description.toUtf8().constData());
#ifdef TSY_BYTE_COUNT
        CheckSendCount(blnClientSide);
#endif
        strDataSent = strData;
        strDataStillToBeSent.clear();
        return false;
    } catch (...) {
        // Every failure gets the same low-level message naming the side; the throw's own details
        // are not added.
        frmError::LogError(blnClientSide
                               ? QStringLiteral("An error occurred while sending the data through the client (Low Level)")
                               : QStringLiteral("An error occurred while sending the data through the server (Low Level)"));
        return false;
    }
}

#ifdef TSY_BYTE_COUNT
void SocketPair::CheckSendCount(bool blnClientSide)
{
    bool& breached = blnClientSide ? mblnClientCountBreached : mblnServerCountBreached;
    // The flag is set only once figures come back; while SendCountBreach gives empty text the
    // check repeats at every send.
    if (breached) return;
    const QString figures = (blnClientSide ? sckClient : sckServer)->SendCountBreach();
    if (figures.isEmpty()) return;
    breached = true;
    const QString strBreach = QStringLiteral("Byte count of ") + mstrSocketPairKey
                              + (blnClientSide ? QStringLiteral(", local client socket (to the remote server): ")
                                               : QStringLiteral(", local server socket (to the remote client): "))
                              + figures;
    qWarning("%s", qPrintable(strBreach));
    frmError::LogError(strBreach);
}
#endif

// A dangle is on only while the stop timer is armed. Direction 0 holds client-to-server data, 1
// server-to-client and 2 both: with 1 and blnClientToServer false, the result is true.
bool SocketPair::IsDanglingCurrentlyOn(bool blnClientToServer) const
{
    if (!Armed(tmrDangleStopTimer)) return false;
    return mintDataToDangle == 2 || (mintDataToDangle == 0 && blnClientToServer)
           || (mintDataToDangle == 1 && !blnClientToServer);
}

void SocketPair::SetServerReadingPaused(bool paused) { sckServer->SetReadingPaused(paused); }
void SocketPair::SetClientReadingPaused(bool paused) { sckClient->SetReadingPaused(paused); }

// ---- socket events -----------------------------------------------------------

void SocketPair::sckClient_Connect()
{
    // Set before any rule is read, so the connection counts as established even if a rule fails.
    mblnClientInitialised = true;
    frmProblemSimulation* sim = frmProblemSimulation::Instance();

    QString strTerminateComment;
    int lngPeriod = 0;
    bool blnTerminate = false;
    try {
        // A true result also fills the delay before termination and the comment passed to the
        // handler.
        blnTerminate = sim->ShouldConnectionBeTerminated(lngPeriod, strTerminateComment);
    } catch (...) {
        // A setting the rule cannot use schedules nothing for this connection.
        LogEventFailure(QStringLiteral("decide whether to terminate the connection"), std::current_exception());
        blnTerminate = false;
    }
    // Disarming clears any earlier schedule, so an old termination cannot fire on this connection.
    if (blnTerminate) Arm(tmrTerminationTime, lngPeriod);
    else Disarm(tmrTerminationTime);

    QString strDangleComment;
    int lngBefore = 0;
    bool blnDangle = false;
    try {
        // The dangle's duration and direction go straight into the members that the start and stop
        // ticks read later.
        blnDangle = sim->ShouldConnectionBeDangled(lngBefore, mlngTimeDuringDangle, mintDataToDangle, strDangleComment);
    } catch (...) {
        LogEventFailure(QStringLiteral("decide whether to dangle the connection"), std::current_exception());
        blnDangle = false;
    }
    if (blnDangle) Arm(tmrDangleStartTimer, lngBefore);
    else Disarm(tmrDangleStartTimer);

    // Both comments are joined by a space even when either is empty.
    if (auto handler = mobjProtocolHandler)
        handler->ConnectedToRemoteServer(strTerminateComment + QStringLiteral(" ") + strDangleComment);
    // The stop timer is armed only by the start tick, so no dangle counts as on before that tick.
    tmrDangleStopTimer->SetEnabled(false);
}

void SocketPair::sckClient_DataArrival(qint64 /*bytesTotal*/)
{
    const int state = sckClient->State();
    // The client socket also takes data while still connecting; the server socket takes it only
    // when connected or closing. Data in any other state is logged by its state number and left
    // unread.
    if (state == tsy::Winsock::sckConnecting || state == tsy::Winsock::sckConnected
        || state == tsy::Winsock::sckClosing) {
        const QByteArray data = sckClient->GetData();
        // An empty read calls no handler.
        if (data.isEmpty()) return;
        if (auto handler = mobjProtocolHandler) handler->ClientBytesReceived(data);
    } else {
        frmError::LogError(QStringLiteral("Data arrival on client state ") + QString::number(state));
    }
}

void SocketPair::sckServer_DataArrival(qint64 /*bytesTotal*/)
{
    const int state = sckServer->State();
    if (state == tsy::Winsock::sckConnected || state == tsy::Winsock::sckClosing) {
        const QByteArray data = sckServer->GetData();
        if (data.isEmpty()) return;
        if (auto handler = mobjProtocolHandler) handler->ServerBytesReceived(data);
    } else {
        frmError::LogError(QStringLiteral("Data arrival on server state ") + QString::number(state));
    }
}

void SocketPair::sckClient_Close()
{
    // Closes that arrive after the pair is dead are ignored. The local copy keeps the handler
    // alive even if a call below releases the pair's own reference.
    if (mblnDead) return;
    auto handler = mobjProtocolHandler;
    if (!handler) return;
    // Bytes held unread while reading was paused would go with the socket.
    if (sckClient->BytesAvailable() > 0) {
        const QByteArray data = sckClient->GetData();
        if (!data.isEmpty()) handler->ClientBytesReceived(data);
        // The handler may mark the pair dead while taking the last bytes; then no disconnection is
        // reported.
        if (mblnDead) return;
    }
    // An empty reason, unlike the scheduled closes, which pass their own text.
    handler->RemoteServerInitiatedDisconnection(QString());
}

void SocketPair::sckServer_Close()
{
    if (mblnDead) return;
    auto handler = mobjProtocolHandler;
    if (!handler) return;
    if (sckServer->BytesAvailable() > 0) {
        const QByteArray data = sckServer->GetData();
        if (!data.isEmpty()) handler->ServerBytesReceived(data);
        if (mblnDead) return;
    }
    handler->RemoteClientInitiatedDisconnection();
}

void SocketPair::sckClient_Error(int Number, const QString& Description)
{
    // Errors go to the handler unchanged and nothing else reacts to them here.
    if (auto handler = mobjProtocolHandler) handler->ClientError(Number, Description);
}

void SocketPair::sckServer_Error(int Number, const QString& Description)
{
    if (auto handler = mobjProtocolHandler) handler->ServerError(Number, Description);
}

void SocketPair::sckClient_SendComplete()
{
#ifdef TSY_BYTE_COUNT
    // The count is checked after each completed send as well as after each send request.
    CheckSendCount(true);
#endif
    if (auto handler = mobjProtocolHandler) handler->ClientBytesSent();
}

void SocketPair::sckServer_SendComplete()
{
#ifdef TSY_BYTE_COUNT
    CheckSendCount(false);
#endif
    if (auto handler = mobjProtocolHandler) handler->ServerBytesSent();
}

// ---- timer ticks ---------------------------------------------------------------

// Once the pair is dead its connection has ended: a rule that falls due
// after that (a paced slice, a dangle's start or end, a termination) has
// nothing left to act on, and says nothing.
//
// A tick that finds nothing to send ends the transfer: data arriving later
// starts a fresh schedule instead of catching up on the idle time.
void SocketPair::tmrC2SThrottleDataRequest_Timer()
{
    // The timer keeps ticking at its interval while the handler reports more to send; otherwise it
    // stops and the pacer starts afresh.
    auto handler = mobjProtocolHandler;
    if (!handler || mblnDead || !handler->ResumeThrottledOrDangledClientSend(false)) {
        tmrC2SThrottleDataRequest->SetEnabled(false);
        mC2SPacer.Restart();
    }
}

void SocketPair::tmrS2CThrottleDataRequest_Timer()
{
    auto handler = mobjProtocolHandler;
    if (!handler || mblnDead || !handler->ResumeThrottledOrDangledServerSend(false)) {
        tmrS2CThrottleDataRequest->SetEnabled(false);
        mS2CPacer.Restart();
    }
}

void SocketPair::ThrottleSwitchedOff(bool blnServerToClient)
{
    tsy::WindowTimer* timer = blnServerToClient ? tmrS2CThrottleDataRequest : tmrC2SThrottleDataRequest;
    // When no throttle tick is pending for that direction, nothing changes.
    if (!Armed(timer)) return;
    Disarm(timer);
    (blnServerToClient ? mS2CPacer : mC2SPacer).Restart();
    auto handler = mobjProtocolHandler;
    if (!handler) return;
    // With the timer off, a send still on its way is followed by the rest
    // when it completes; the switch is read again at that send.
    if (blnServerToClient) handler->ResumeThrottledOrDangledServerSend(false);
    else handler->ResumeThrottledOrDangledClientSend(false);
}

void SocketPair::tmrDangleStartTimer_Timer()
{
    // Disabling first makes the start tick fire only once per arming.
    tmrDangleStartTimer->SetEnabled(false);
    // A dead pair neither hears of the dangle nor arms the stop timer.
    if (mblnDead) return;
    try {
        if (auto handler = mobjProtocolHandler)
            handler->DanglingStatusChanged(true, mintDataToDangle, mlngTimeDuringDangle);
    } catch (...) {
        // A failing notice is logged and the stop timer is still armed, so the dangle ends on
        // schedule.
        LogEventFailure(QStringLiteral("start dangling the connection"), std::current_exception());
    }
    Arm(tmrDangleStopTimer, mlngTimeDuringDangle);
}

void SocketPair::tmrDangleStopTimer_Timer()
{
    // A one-shot tick like the start tick.
    tmrDangleStopTimer->SetEnabled(false);
    auto handler = mobjProtocolHandler;
    if (!handler || mblnDead) return;
    try {
        handler->DanglingStatusChanged(false, mintDataToDangle, mlngTimeDuringDangle);
    } catch (...) {
        LogEventFailure(QStringLiteral("stop dangling the connection"), std::current_exception());
    }
    const int direction = mintDataToDangle;
    // 0 ends the connection as a remote-server disconnection; 1 resumes the held sends; 2 resumes
    // them with the discard flag set; any other choice does nothing. These calls are outside the
    // try.
    const int chosen = frmProblemSimulation::Instance()->optDangleClose.Chosen();
    switch (chosen) {
    case 0:
        handler->RemoteServerInitiatedDisconnection(QStringLiteral("Connection terminated as per dangling schedule."));
        break;
    case 1:
    case 2: {
        const bool blnDiscard = chosen == 2;
        // With direction 2 and choice 2, both directions resume with discard set to true.
        if (direction == 0 || direction == 2) handler->ResumeThrottledOrDangledClientSend(blnDiscard);
        if (direction == 1 || direction == 2) handler->ResumeThrottledOrDangledServerSend(blnDiscard);
        break;
    }
    default:
        break;
    }
}

void SocketPair::tmrTerminationTime_Timer()
{
    // A one-shot tick: the termination happens once per arming.
    tmrTerminationTime->SetEnabled(false);
    auto handler = mobjProtocolHandler;
    if (!handler || mblnDead) return;
    // Choice 0 closes as if the remote server had left, with a reason; choice 1 reports a client
    // error instead; any other choice does nothing.
    switch (frmProblemSimulation::Instance()->optGracefulTermination.Chosen()) {
    case 0:
        handler->RemoteServerInitiatedDisconnection(QStringLiteral("Connection terminated as per schedule."));
        break;
    case 1:
        // Set before the error goes out, so the handler already sees ClosingByForce when it
        // handles that error.
        mblnClosingByForce = true;
        handler->ClientError(0, QStringLiteral("Socket connection scheduled for termination by TSY."));
        break;
    default:
        break;
    }
}
