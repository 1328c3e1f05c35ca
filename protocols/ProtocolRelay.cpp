// The relay shared by every handler. Each direction runs a send chain: data
// is sent at once when the direction is idle and queued otherwise, and each
// send completion hands the socket the next piece of the queue.
#include "protocols/ProtocolRelay.h"

#include "engine/General.h"
#include "engine/SocketPair.h"
#include "engine/frmError.h"
#include "history/Logging.h"
#include "platform/KeyedCollection.h"
#include "platform/Settings.h"
#include "platform/Winsock.h"
#include "protocols/RoutingText.h"

#include <QTimer>

ProtocolRelay::~ProtocolRelay() = default;

// ---- words of the steps ------------------------------------------------------

SocketPair& ProtocolRelay::Pair() const
{
    // With no pair, this throws CollectionError 91 so the calling step fails with an exception
    // rather than dereferencing null. Every accessor below goes through this check.
    SocketPair* pair = mobjSocketPair.data();
    if (!pair) throw tsy::CollectionError(91, "Object variable or With block variable not set");
    return *pair;
}

Logging& ProtocolRelay::Log() const
{
    // The same guard for the logging object.
    if (!mobjLogging) throw tsy::CollectionError(91, "Object variable or With block variable not set");
    return *mobjLogging;
}

bool ProtocolRelay::ServerConnected() const { return Pair().ServerState() == tsy::Winsock::sckConnected; }
bool ProtocolRelay::ClientConnected() const { return Pair().ClientState() == tsy::Winsock::sckConnected; }
// Dangling is asked per direction: true asks about client-to-server, false about server-to-client.
bool ProtocolRelay::C2SDangling() const { return Pair().IsDanglingCurrentlyOn(true); }
bool ProtocolRelay::S2CDangling() const { return Pair().IsDanglingCurrentlyOn(false); }

// With blnGiveUp the local server socket is reset with Abort, dropping what it still holds.
// Otherwise it disconnects in order. Either way the log records a local close of that side.
void ProtocolRelay::CloseServerSide(bool blnGiveUp)
{
    if (blnGiveUp) Pair().sckServer->Abort();
    else Pair().ServerDisconnect();
    Log().LocalServerDisconnected(&Pair(), false);
}

void ProtocolRelay::CloseClientSide(bool blnGiveUp)
{
    if (blnGiveUp) Pair().sckClient->Abort();
    else Pair().ClientDisconnect();
    Log().LocalClientDisconnected(&Pair(), false);
}

void ProtocolRelay::CloseServerSideIfConnected()
{
    // The close and its log entry are skipped when the side is already down, so this can be called
    // at any point of an ending.
    if (ServerConnected()) CloseServerSide();
}

void ProtocolRelay::CloseClientSideIfConnected()
{
    if (ClientConnected()) CloseClientSide();
}

// The pair is marked dead before ConnectionEnded runs, so anything it triggers already sees the
// pair as dead.
void ProtocolRelay::MarkDead()
{
    Pair().SetDead(true);
    ConnectionEnded();
}
void ProtocolRelay::ReportDeath() { Log().Dead(&Pair()); }

void ProtocolRelay::C2SBadState()
{
    Log().ClientInBadState(&Pair(), -1, QStringLiteral("Socket not connected"), false);
}

void ProtocolRelay::S2CBadState()
{
    Log().ServerInBadState(&Pair(), -1, QStringLiteral("Socket not connected"), false);
}

// Order: log the bad state, close the sides, mark the pair dead, then report the death, so the
// death is the last entry for the pair. Callers pass false when the local client is not connected.
void ProtocolRelay::EndC2SInBadState(bool blnCloseClientSide)
{
    C2SBadState();
    if (blnCloseClientSide) CloseClientSide();
    CloseServerSideIfConnected();
    MarkDead();
    ReportDeath();
}

void ProtocolRelay::EndS2CInBadState()
{
    S2CBadState();
    CloseServerSide();
    CloseClientSideIfConnected();
    MarkDead();
    ReportDeath();
}

bool ProtocolRelay::C2SHasNowhereToGo() const
{
    // Client-to-server data has no destination when the local client was set up but is no longer
    // connected, the remote client is still connected, and a close already waits on the
    // server-to-client flush.
    return mblnCloseAfterS2CFlush && Pair().ClientInitialised() && !ClientConnected() && ServerConnected();
}

bool ProtocolRelay::S2CHasNowhereToGo() const
{
    // The mirror case: the remote client's side is gone, the remote server is still connected, and
    // a close waits on the client-to-server flush.
    return mblnCloseAfterC2SFlush && !ServerConnected() && ClientConnected();
}

void ProtocolRelay::DropC2S(qint64 lngBytes)
{
    // Zero or negative counts do nothing. Under TSY_BYTE_COUNT the bytes are tallied, and only the
    // first drop in this direction writes a bad-state entry.
    if (lngBytes <= 0) return;
#ifdef TSY_BYTE_COUNT
    mC2SCount.dropped += lngBytes;
#endif
    if (!mblnC2SDropReported) {
        mblnC2SDropReported = true;
        C2SBadState();
    }
}

void ProtocolRelay::DropS2C(qint64 lngBytes)
{
    if (lngBytes <= 0) return;
#ifdef TSY_BYTE_COUNT
    mS2CCount.dropped += lngBytes;
#endif
    if (!mblnS2CDropReported) {
        mblnS2CDropReported = true;
        S2CBadState();
    }
}

void ProtocolRelay::DropWaitingC2S()
{
    // The waiting bytes are counted before they are cleared, so the drop tally matches exactly
    // what was lost.
    DropC2S(mvarC2SBuffer.size());
    mvarC2SBuffer.clear();
    mblnC2SSendInProgress = false;
    // A send to a closed side never completes.
    mblnC2SSendOutstanding = false;
}

void ProtocolRelay::DropWaitingS2C()
{
    DropS2C(mvarS2CBuffer.size());
    mvarS2CBuffer.clear();
    mblnS2CSendInProgress = false;
    mblnS2CSendOutstanding = false;
}

void ProtocolRelay::NothingMoreForTheServer()
{
    // Drops what was waiting for the server, and UpdateBackPressure can then resume reading on a
    // side the full queue had paused.
    DropWaitingC2S();
    UpdateBackPressure();
}

void ProtocolRelay::NothingMoreForTheClient()
{
    DropWaitingS2C();
    UpdateBackPressure();
}

bool ProtocolRelay::C2SFlushAfterLeaving() const
{
    // True while client-to-server data still drains to the remote server after the remote client
    // left. That needs a pending close, a send still outstanding, the local client set up and
    // connected, the local server side closed, and no dangle holding the data.
    return mblnCloseAfterC2SFlush && mblnC2SSendOutstanding && Pair().ClientInitialised() && !ServerConnected()
           && ClientConnected() && !C2SDangling();
}

bool ProtocolRelay::S2CFlushAfterLeaving() const
{
    return mblnCloseAfterS2CFlush && mblnS2CSendOutstanding && !ClientConnected() && ServerConnected()
           && !S2CDangling();
}

// Guards a flush that continues after one side left. A timer fires GiveUpTheFlush at a pace taken
// from how long the peer may take nothing, and a StalledDelivery record can give the flush up when
// descriptors run short. Both watches stop once the pair is dead or no flush is pending.
void ProtocolRelay::WatchFlushAfterLeaving()
{
    // Most calls have no pending close and return here.
    if (!mblnCloseAfterC2SFlush && !mblnCloseAfterS2CFlush) [[likely]]
        return;
    SocketPair& pair = Pair();
    const bool blnC2S = C2SFlushAfterLeaving();
    if (pair.Dead() || (!blnC2S && !S2CFlushAfterLeaving())) {
        StopWatchingTheFlush();
        return;
    }
    if (!mtmrFlushGuard) {
        mtmrFlushGuard = std::make_unique<QTimer>();
        QObject::connect(mtmrFlushGuard.get(), &QTimer::timeout, [this] { GiveUpTheFlush(); });
    }
    // A running timer is left alone, so repeated calls do not restart the wait.
    if (mtmrFlushGuard->isActive()) return;
    tsy::Winsock* sck = blnC2S ? pair.sckClient : pair.sckServer;
    sck->MsPeerTookNothing(true);
    mtmrFlushGuard->start(tsy::Winsock::PeerWatchMs(sck->PeerTakesNothingMs()));
    // The record reports how long the flush has stalled and, when room is needed, hands the flush
    // to GiveUpTheFlushForRoom.
    mobjStalledFlush = std::make_unique<tsy::StalledDelivery>([this] { return FlushStalledMs(); },
                                                              [this] { GiveUpTheFlushForRoom(); });
}

void ProtocolRelay::StopWatchingTheFlush()
{
    if (mtmrFlushGuard) mtmrFlushGuard->stop();
    mobjStalledFlush.reset();
}

qint64 ProtocolRelay::FlushStalledMs() const
{
    SocketPair* pair = mobjSocketPair.data();
    // A result of -1 means nothing is stalled: there is no pair, the pair is dead, or neither
    // direction is flushing after a leave.
    if (!pair || pair->Dead()) return -1;
    const bool blnC2S = C2SFlushAfterLeaving();
    if (!blnC2S && !S2CFlushAfterLeaving()) return -1;
    return (blnC2S ? pair->sckClient : pair->sckServer)->MsPeerTookNothing();
}

void ProtocolRelay::GiveUpTheFlush()
{
    // The timer can fire after the pair has been released.
    if (!mobjSocketPair) return;
    // A failure here is reported as the send completion of the direction whose close is pending.
    Trap(mblnCloseAfterC2SFlush ? Member::ClientBytesSent : Member::ServerBytesSent, [&] {
        SocketPair& pair = Pair();
        const bool blnC2S = C2SFlushAfterLeaving();
        if (pair.Dead() || (!blnC2S && !S2CFlushAfterLeaving())) {
            StopWatchingTheFlush();
            return;
        }
        tsy::Winsock* sck = blnC2S ? pair.sckClient : pair.sckServer;
        // A reset seen meanwhile may have shortened the bound.
        const int lngBoundMs = sck->PeerTakesNothingMs();
        // The peer still has time left, so the timer keeps running. For example, with a 30000 ms
        // bound and 12000 ms idle, the timer paces at PeerWatchMs(30000) and checks again.
        if (sck->MsPeerTookNothing() < lngBoundMs) {
            const int lngPaceMs = tsy::Winsock::PeerWatchMs(lngBoundMs);
            // A changed bound changes the pace, and the interval is set only when it differs.
            if (mtmrFlushGuard->interval() != lngPaceMs) mtmrFlushGuard->setInterval(lngPaceMs);
            return;
        }
        StopWatchingTheFlush();
        // The peer has taken nothing for the whole bound: what its socket
        // still holds goes with a reset, and what waited here is dropped,
        // and said so.
        EndTheFlush(blnC2S, tsy::SockErr::TimedOut,
                    QStringLiteral("Timed out: the remote %1 took nothing for %2 s; the %3 bytes still "
                                   "waiting for it were dropped")
                        .arg(blnC2S ? QStringLiteral("server") : QStringLiteral("client"))
                        .arg(lngBoundMs / 1000.0)
                        .arg((blnC2S ? mvarC2SBuffer : mvarS2CBuffer).size()));
    });
}

// Called by the stalled-delivery record when descriptors run short. It resets the stalled socket
// at once and ends the pair on a later turn of the event loop.
void ProtocolRelay::GiveUpTheFlushForRoom()
{
    SocketPair* pair = mobjSocketPair.data();
    if (!pair) return;
    const bool blnC2S = C2SFlushAfterLeaving();
    tsy::Winsock* sck = blnC2S ? pair->sckClient : pair->sckServer;
    // The idle time is read before Abort, so the message can still report it.
    const qint64 lngIdleMs = sck->MsPeerTookNothing();
    // The descriptor goes now, for the request that wants it; the pair ends
    // from the event loop, never inside that request's accept.
    sck->Abort();
    StopWatchingTheFlush();
    // The pair is the context, so the call is dropped if the pair is destroyed first. The call
    // also checks that this relay still owns the pair and that the pair is still alive.
    QTimer::singleShot(0, pair, [this, pair, blnC2S, lngIdleMs] {
        if (pair->mobjProtocolHandler.get() != this || pair->Dead()) return;
        Trap(blnC2S ? Member::ClientBytesSent : Member::ServerBytesSent, [&] {
            EndTheFlush(blnC2S, tsy::SockErr::TooManySockets,
                        QStringLiteral("Given up to make room for new connections: every file descriptor but a "
                                       "reserve of %1 was in use, and the remote %2 had taken nothing for %3 s; the "
                                       "%4 bytes still waiting for it were dropped")
                            .arg(tsy::Descriptors::kReserve)
                            .arg(blnC2S ? QStringLiteral("server") : QStringLiteral("client"))
                            .arg(QString::number(lngIdleMs / 1000.0, 'f', 1))
                            .arg((blnC2S ? mvarC2SBuffer : mvarS2CBuffer).size()));
        });
    });
}

// Logs the reason, then marks the drop as already reported so that DropWaiting adds no second
// bad-state entry. It then discards the queue, marks the pair dead, resets the stalled side and
// reports the death last.
void ProtocolRelay::EndTheFlush(bool blnC2S, int lngError, const QString& strWhy)
{
    SocketPair& pair = Pair();
    if (blnC2S) {
        Log().ClientInBadState(&pair, lngError, strWhy, false);
        mblnC2SDropReported = true;
        DropWaitingC2S();
        MarkDead();
        CloseClientSide(true);
    } else {
        Log().ServerInBadState(&pair, lngError, strWhy, false);
        mblnS2CDropReported = true;
        DropWaitingS2C();
        MarkDead();
        CloseServerSide(true);
    }
    ReportDeath();
}

void ProtocolRelay::SendC2S(const QByteArray& T)
{
    SocketPair& pair = Pair();
    QByteArray sent;
    QByteArray held = T;   // a send that cannot start keeps T waiting
    // ClientSendData splits T into what leaves now (sent) and what waits (held), and returns
    // whether a throttle limited the send.
    const bool blnThrottled = pair.ClientSendData(T, sent, held);
    // held is put at the front, not the back, because anything queued meanwhile arrived after T.
    mvarC2SBuffer.prepend(held);
#ifdef TSY_BYTE_COUNT
    mC2SCount.sent += sent.size();
    CheckByteCount(true);
#endif
    // Only the bytes actually handed to the socket are logged as a send start.
    Log().ClientBytesSendStart(&pair, sent, false, blnThrottled);
}

void ProtocolRelay::SendS2C(const QByteArray& T)
{
    SocketPair& pair = Pair();
    QByteArray sent;
    QByteArray held = T;
    const bool blnThrottled = pair.ServerSendData(T, sent, held);
    mvarS2CBuffer.prepend(held);
#ifdef TSY_BYTE_COUNT
    mS2CCount.sent += sent.size();
    CheckByteCount(false);
#endif
    Log().ServerBytesSendStart(&pair, sent, false, blnThrottled);
}

void ProtocolRelay::AppendC2S(const QByteArray& strData, bool blnBecauseOfDangling)
{
    mvarC2SBuffer.append(strData);
    // Queues without sending and logs the buffering, passing along whether a dangle caused it.
    Log().ClientBytesBuffered(&Pair(), strData, false, blnBecauseOfDangling);
}

void ProtocolRelay::AppendS2C(const QByteArray& strData, bool blnBecauseOfDangling)
{
    mvarS2CBuffer.append(strData);
    Log().ServerBytesBuffered(&Pair(), strData, false, blnBecauseOfDangling);
}

QByteArray ProtocolRelay::NextPiece(RelayBuffer& buffer)
{
    const qint64 limit = ContinuationPieceLimit();
    // With no positive limit, or a queue smaller than the limit, the whole queue goes. Otherwise
    // only limit bytes leave from the front: with a limit of 65536 and 200000 waiting, 65536 go
    // now and 134464 wait for the next completion.
    if (limit <= 0 || buffer.size() < limit) return buffer.takeAll();
    return buffer.takeFront(limit);
}

// Carries out a close that waits on a flush once that direction has nothing queued, no send
// outstanding and no dangle. Client-to-server is checked first and ends the call when it closes
// the pair.
void ProtocolRelay::ActOnIdlePendingCloses()
{
    SocketPair& pair = Pair();
    if (pair.Dead()) return;
    // A throttle's pacing with nothing left to pace holds nothing back.
    if (mblnCloseAfterC2SFlush && pair.ClientInitialised() && mvarC2SBuffer.isEmpty() && !mblnC2SSendOutstanding
        && !C2SDangling()) {
        // The chain flag is cleared, so no later resume treats this direction as still sending.
        mblnC2SSendInProgress = false;
        MarkDead();
        CloseClientSideIfConnected();
        ReportDeath();
        return;
    }
    if (mblnCloseAfterS2CFlush && mvarS2CBuffer.isEmpty() && !mblnS2CSendOutstanding && !S2CDangling()) {
        mblnS2CSendInProgress = false;
        MarkDead();
        CloseServerSideIfConnected();
        ReportDeath();
    }
}

// Held by a dangle counts too: as after a close, it goes once the dangle ends.
bool ProtocolRelay::C2SStillOnItsWay() const
{
    // True when queued data still has a connected target and something will move it: a dangle that
    // will release it, an outstanding send, or the socket still sending.
    return !mvarC2SBuffer.isEmpty() && ClientConnected()
           && (C2SDangling() || mblnC2SSendOutstanding || Pair().IsClientSendingData());
}

bool ProtocolRelay::S2CStillOnItsWay() const
{
    return !mvarS2CBuffer.isEmpty() && ServerConnected()
           && (S2CDangling() || mblnS2CSendOutstanding || Pair().IsServerSendingData());
}

// Pauses reading on the side that feeds a direction once its queue exceeds kBackPressureBytes, and
// resumes only at half that or below, so reading does not toggle on every small change. With a
// limit L, reading stops above L and starts again at L/2.
void ProtocolRelay::UpdateBackPressure()
{
    SocketPair* pair = mobjSocketPair.data();
    if (!pair) return;
    const qint64 c2s = mvarC2SBuffer.size();
    if (!mblnC2SPaused && c2s > kBackPressureBytes) {
        mblnC2SPaused = true;
        // Client-to-server data arrives on the local server socket, so that socket's reading is
        // paused.
        pair->SetServerReadingPaused(true);
    } else if (mblnC2SPaused && c2s <= kBackPressureBytes / 2) {
        mblnC2SPaused = false;
        pair->SetServerReadingPaused(false);
    }
    const qint64 s2c = mvarS2CBuffer.size();
    if (!mblnS2CPaused && s2c > kBackPressureBytes) {
        mblnS2CPaused = true;
        pair->SetClientReadingPaused(true);
    } else if (mblnS2CPaused && s2c <= kBackPressureBytes / 2) {
        mblnS2CPaused = false;
        pair->SetClientReadingPaused(false);
    }
}

#ifdef TSY_BYTE_COUNT
// Checks for one direction that received equals sent plus waiting plus discarded plus dropped, and
// reports only the first breach. The check is skipped when the breach was already reported or
// RelaysUnchanged is false.
void ProtocolRelay::CheckByteCount(bool blnC2S)
{
    ByteCount& count = blnC2S ? mC2SCount : mS2CCount;
    if (count.breached || !RelaysUnchanged()) return;
    const qint64 waiting = blnC2S ? mvarC2SBuffer.size() : mvarS2CBuffer.size();
    // For example, received 1000, sent 600, waiting 300, discarded 0 and dropped 100 balances.
    // With 250 waiting instead, the report shows 50 unaccounted.
    if (count.received == count.sent + waiting + count.discarded + count.dropped) return;
    count.breached = true;
    SocketPair* pair = mobjSocketPair.data();
    const QString strBreach =
        QStringLiteral("Byte count of ") + (pair ? pair->SocketPairKey() : QStringLiteral("?"))
        + (blnC2S ? QStringLiteral(", client to server: ") : QStringLiteral(", server to client: "))
        + QStringLiteral("received %1, sent on %2, waiting %3, discarded by a failure rule %4, dropped after a close %5, "
                         "unaccounted %6")
              .arg(count.received)
              .arg(count.sent)
              .arg(waiting)
              .arg(count.discarded)
              .arg(count.dropped)
              .arg(count.received - count.sent - waiting - count.discarded - count.dropped);
    // Also on the console, where a test run shows it.
    qWarning("%s", qPrintable(strBreach));
    // The breach also goes to the program's error log.
    frmError::LogError(strBreach);
}
#endif

void ProtocolRelay::DescribeFailure(std::exception_ptr e, int& lngNumber, QString& strDescription)
{
    General::DescribeError(e, lngNumber, strDescription);
}

void ProtocolRelay::ReportFailure(Member m, std::exception_ptr e)
{
    // Builds the message from the member's action phrase and the handler's protocol word, followed
    // by the description of the exception.
    General::LogFailure(QStringLiteral("An error occurred while attempting to ") + ActionPhrase(m) + QStringLiteral(" (")
                            + ProtocolWord() + QStringLiteral(").  The operating system reports: "),
                        e);
}

QString ProtocolRelay::ActionPhrase(Member m) const
{
    switch (m) {
    case Member::LocalServerAcceptedConnection: return QStringLiteral("process the local server accepting the connection request");
    case Member::LocalServerRejectedConnection: return QStringLiteral("process the rejected connection request");
    case Member::ConnectedToRemoteServer: return QStringLiteral("process the successful connection to the remote server");
    case Member::RemoteServerInitiatedDisconnection: return QStringLiteral("process the remote server's disconnection");
    case Member::ClientBytesReceived: return QStringLiteral("process the data arriving on the local client");
    case Member::ClientBytesSent: return QStringLiteral("process the data sent by the local client");
    case Member::RemoteClientInitiatedDisconnection: return QStringLiteral("process the disconnection by the remote client");
    case Member::ServerBytesReceived: return QStringLiteral("process the data received by the local server");
    case Member::ServerError: return QStringLiteral("process the local server error");
    case Member::ClientError: return QStringLiteral("process the local client error");
    case Member::ServerBytesSent: return QStringLiteral("process the data sent through the local server");
    case Member::ResumeThrottledOrDangledClientSend: return QStringLiteral("process the data during the throttled send through the local client");
    case Member::ResumeThrottledOrDangledServerSend: return QStringLiteral("process the data during the throttled send through the local server");
    case Member::SendDataToRemoteClient: return QStringLiteral("send data to the remote client");
    }
    // For a value no case matches, the phrase is empty.
    return QString();
}

// ---- common opening and connect attempt -------------------------------------------

void ProtocolRelay::CommonOpening(bool blnFollowOn)
{
    SocketPair& pair = Pair();
    // Logs the acceptance, then the protocol, then the remote client's name, but the name only
    // when it is known.
    Log().LocalServerAcceptedConnection(&pair, blnFollowOn, mlngWasListeningOnPort);
    Log().GotProtocol(&pair, ProtocolText());
    const QString name = pair.RemoteClientName();
    if (!name.isEmpty()) Log().GotNameOfRemoteClient(&pair, name);
}

void ProtocolRelay::ConnectAttempt(const QString& strServer, int lngPort)
{
    SocketPair& pair = Pair();
    Log().ConnectionAttemptToRemoteServer(&pair, strServer, lngPort, false);
    QString strError;
    int lngError = 0;
    // On failure the pair's leaving is marked as failed and the failure is logged. The pair is
    // then marked dead, the local server side is closed if it is connected, and the death is
    // reported.
    if (!pair.AttemptConnectionToRemoteServer(strServer, lngPort, strError, lngError)) {
        pair.Leaving().Failed();
        Log().ConnectionAttemptFailed(&pair, true, strError, lngError);
        MarkDead();
        CloseServerSideIfConnected();
        ReportDeath();
    }
}

// ---- members ---------------------------------------------------------------------

void ProtocolRelay::LocalServerRejectedConnection()
{
    // A rejected connection only logs the rejection, the protocol and the death.
    Trap(Member::LocalServerRejectedConnection, [&] {
        Log().LocalServerRejectedConnection(&Pair(), true, mlngWasListeningOnPort);
        Log().GotProtocol(&Pair(), ProtocolText());
        ReportDeath();
    });
}

void ProtocolRelay::ConnectedToRemoteServer(const QString& strComment)
{
    Trap(Member::ConnectedToRemoteServer, [&] {
        Log().ConnectionAttemptSuccessful(&Pair(), false, strComment);
        FinishConnection();
    });
}

void ProtocolRelay::FinishConnection()
{
    // If this handler flushes at connect time and data queued before the connection, the whole
    // queue goes in one send that starts the chain.
    if (FlushesBufferAtConnect() && !mvarC2SBuffer.isEmpty()) {
        mblnC2SSendInProgress = true;
        mblnC2SSendOutstanding = true;
        SendC2S(mvarC2SBuffer.takeAll());
        UpdateBackPressure();
        WatchFlushAfterLeaving();
        return;
    }
    // Otherwise, a remote client that already left ends the pair now, since nothing waits for
    // delivery.
    if (mblnCloseAfterC2SFlush) {
        MarkDead();
        CloseClientSideIfConnected();
        CloseServerSideIfConnected();
        ReportDeath();
    }
}

void ProtocolRelay::ServerBytesBeforeConnected(const QByteArray& strData)
{
    // Data that arrives before the remote server is connected is queued without sending.
    AppendC2S(strData, false);
}

void ProtocolRelay::ServerBytesReceived(const QByteArray& strData)
{
#ifdef TSY_BYTE_COUNT
    // Counted before Trap, so the tally includes bytes whose handling later fails.
    mC2SCount.received += strData.size();
#endif
    Trap(Member::ServerBytesReceived, [&] {
        SocketPair& pair = Pair();
        // Fast path: the local client is set up, no chain runs, nothing is queued, no dangle holds
        // the direction and the remote server is connected, so the data goes straight to the
        // socket.
        if (pair.ClientInitialised() && !mblnC2SSendInProgress && mvarC2SBuffer.isEmpty() && !C2SDangling()
            && ClientConnected()) {
            RelayAtOnceC2S(strData);
            UpdateBackPressure();
            return;
        }
        if (pair.ClientInitialised() && C2SHasNowhereToGo()) {
            // The final log flag is true only until the first drop in this direction is reported.
            Log().ServerBytesReceived(&pair, strData, !mblnC2SDropReported);
            DropC2S(strData.size());
            return;
        }
        Log().ServerBytesReceived(&pair, strData, true);
        if (pair.ClientInitialised()) {
            // A dangling direction queues the data, and the dangle's end decides its fate.
            if (C2SDangling()) {
                AppendC2S(strData, true);
            } else {
                ForwardC2S(strData);
            }
        } else {
            // No local client yet, so the data waits for the connection.
            ServerBytesBeforeConnected(strData);
        }
        UpdateBackPressure();
    });
}

void ProtocolRelay::ClientBytesReceived(const QByteArray& strData)
{
#ifdef TSY_BYTE_COUNT
    mS2CCount.received += strData.size();
#endif
    Trap(Member::ClientBytesReceived, [&] {
        SocketPair& pair = Pair();
        // Mirror of ServerBytesReceived for server-to-client data. There is no set-up check,
        // because the local server socket exists whenever data arrives on the local client.
        if (!mblnS2CSendInProgress && mvarS2CBuffer.isEmpty() && !S2CDangling() && ServerConnected()) {
            RelayAtOnceS2C(strData);
            UpdateBackPressure();
            return;
        }
        if (S2CHasNowhereToGo()) {
            Log().ClientBytesReceived(&pair, strData, !mblnS2CDropReported);
            DropS2C(strData.size());
            return;
        }
        Log().ClientBytesReceived(&pair, strData, true);
        if (S2CDangling()) {
            AppendS2C(strData, true);
        } else {
            ForwardS2C(strData);
        }
        UpdateBackPressure();
    });
}

// An idle direction sends what arrived before recording it: the recording
// stays off the data's way through, and the history still reads received,
// then sent.
void ProtocolRelay::RelayAtOnceC2S(const QByteArray& strData)
{
    SocketPair& pair = Pair();
    mblnC2SSendInProgress = true;
    mblnC2SSendOutstanding = true;
    QByteArray sent;
    QByteArray held = strData;
    bool blnThrottled = false;
    // If the send throws, the arrival is still logged before the exception goes on, so the history
    // never lacks received data.
    try {
        blnThrottled = pair.ClientSendData(strData, sent, held);
    } catch (...) {
        Log().ServerBytesReceived(&pair, strData, true);
        throw;
    }
    Log().ServerBytesReceived(&pair, strData, true);
    // held is the part not sent now, and putting it at the front keeps it ahead of anything queued
    // meanwhile.
    mvarC2SBuffer.prepend(held);
#ifdef TSY_BYTE_COUNT
    mC2SCount.sent += sent.size();
    CheckByteCount(true);
#endif
    Log().ClientBytesSendStart(&pair, sent, false, blnThrottled);
}

void ProtocolRelay::RelayAtOnceS2C(const QByteArray& strData)
{
    SocketPair& pair = Pair();
    mblnS2CSendInProgress = true;
    mblnS2CSendOutstanding = true;
    QByteArray sent;
    QByteArray held = strData;
    bool blnThrottled = false;
    try {
        blnThrottled = pair.ServerSendData(strData, sent, held);
    } catch (...) {
        Log().ClientBytesReceived(&pair, strData, true);
        throw;
    }
    Log().ClientBytesReceived(&pair, strData, true);
    mvarS2CBuffer.prepend(held);
#ifdef TSY_BYTE_COUNT
    mS2CCount.sent += sent.size();
    CheckByteCount(false);
#endif
    Log().ServerBytesSendStart(&pair, sent, false, blnThrottled);
}

void ProtocolRelay::ForwardC2S(const QByteArray& strData)
{
    // The remote server's side is down. The data is dropped when a pending close leaves it nowhere
    // to go; otherwise the pair ends in a bad state, without closing the unconnected client side.
    if (!ClientConnected()) {
        if (C2SHasNowhereToGo()) DropC2S(strData.size());
        else EndC2SInBadState(false);
    } else if (mblnC2SSendInProgress) {
        // While a chain runs, new data queues, and the next completion sends it.
        AppendC2S(strData, false);
    } else {
        mblnC2SSendInProgress = true;
        mblnC2SSendOutstanding = true;
        // Whatever still waits goes first; new data never replaces it.
        if (!mvarC2SBuffer.isEmpty()) {
            mvarC2SBuffer.append(strData);
            SendC2S(mvarC2SBuffer.takeAll());
        } else {
            SendC2S(strData);
        }
    }
}

void ProtocolRelay::ForwardS2C(const QByteArray& strData)
{
    if (!ServerConnected()) {
        if (S2CHasNowhereToGo()) DropS2C(strData.size());
        else EndS2CInBadState();
    } else if (mblnS2CSendInProgress) {
        AppendS2C(strData, false);
    } else {
        mblnS2CSendInProgress = true;
        mblnS2CSendOutstanding = true;
        if (!mvarS2CBuffer.isEmpty()) {
            mvarS2CBuffer.append(strData);
            SendS2C(mvarS2CBuffer.takeAll());
        } else {
            SendS2C(strData);
        }
    }
}

void ProtocolRelay::ClientBytesSent()
{
    // Send completion on the local client: clears the outstanding flag, then either continues the
    // chain with the next piece or lets the chain end.
    Trap(Member::ClientBytesSent, [&] {
        SocketPair& pair = Pair();
        mblnC2SSendOutstanding = false;
        Log().ClientBytesSendStop(&pair);
        if (!mvarC2SBuffer.isEmpty() && !C2SDangling()) {
            if (ClientConnected()) {
                // While the socket is still sending, as a throttle paces, no new piece starts, and
                // the throttle's resume continues the chain.
                if (!pair.IsClientSendingData()) {
                    mblnC2SSendOutstanding = true;
                    SendC2S(NextPiece(mvarC2SBuffer));
                }
            } else if (C2SHasNowhereToGo()) {
                DropWaitingC2S();
            } else {
                EndC2SInBadState(true);
            }
        } else {
            // While the throttle paces, the chain ends at its tick, so that
            // data arriving before it waits its turn.
            if (!pair.IsClientSendingData()) mblnC2SSendInProgress = false;
            // Data held by a dangle still goes out after it; the close waits.
            if (mblnCloseAfterC2SFlush && mvarC2SBuffer.isEmpty()) {
                MarkDead();
                CloseClientSideIfConnected();
                ReportDeath();
            }
        }
#ifdef TSY_BYTE_COUNT
        CheckByteCount(true);
#endif
        UpdateBackPressure();
        // Checked after every completion, so the flush guard starts or stops as the queue changes.
        WatchFlushAfterLeaving();
    });
}

void ProtocolRelay::ServerBytesSent()
{
    Trap(Member::ServerBytesSent, [&] {
        SocketPair& pair = Pair();
        mblnS2CSendOutstanding = false;
        Log().ServerBytesSendStop(&pair);
        if (!mvarS2CBuffer.isEmpty() && !S2CDangling()) {
            if (ServerConnected()) {
                if (!pair.IsServerSendingData()) {
                    mblnS2CSendOutstanding = true;
                    SendS2C(NextPiece(mvarS2CBuffer));
                }
            } else if (S2CHasNowhereToGo()) {
                DropWaitingS2C();
            } else {
                EndS2CInBadState();
            }
        } else {
            if (!pair.IsServerSendingData()) mblnS2CSendInProgress = false;
            if (mblnCloseAfterS2CFlush && mvarS2CBuffer.isEmpty()) {
                MarkDead();
                CloseServerSideIfConnected();
                ReportDeath();
            }
        }
#ifdef TSY_BYTE_COUNT
        CheckByteCount(false);
#endif
        UpdateBackPressure();
        WatchFlushAfterLeaving();
    });
    // Checked outside Trap, after the completion's own handling: each server-side completion may
    // let the commands waiting before login be answered.
    if (mblnRepliesBeforeLoginWait) [[unlikely]]
        AnswerTheRestBeforeLogin();
}

void ProtocolRelay::RemoteServerInitiatedDisconnection(const QString& strComment)
{
    Trap(Member::RemoteServerInitiatedDisconnection, [&] {
        SocketPair& pair = Pair();
        // Also the program's own orderly closes: a graceful termination, the
        // dangle's close.
        pair.Leaving().LeftInOrder();
        // With the remote client gone too, what waits for it has nowhere to go.
        const bool blnClientGone = mblnCloseAfterC2SFlush && !ServerConnected();
        // While server-to-client data is still moving and the remote client remains, the pair
        // stays up until that data has gone.
        if ((S2CDangling() || mblnS2CSendInProgress) && !blnClientGone) {
            // This pending close is carried out by the completion that empties the direction, or
            // by ActOnIdlePendingCloses if the direction is already idle.
            mblnCloseAfterS2CFlush = true;
            pair.ClientDisconnect();
            Log().RemoteServerDisconnected(&pair, false, strComment);
            // Whatever waited for the remote server is dropped, since the server has gone.
            NothingMoreForTheServer();
            ActOnIdlePendingCloses();
            WatchFlushAfterLeaving();
        } else {
            MarkDead();
            pair.ClientDisconnect();
            // Nothing is left to deliver, so the pair ends now, and the remote client's side is
            // closed too if it is still connected.
            if (ServerConnected()) {
                Log().RemoteServerDisconnected(&pair, true, strComment);
                CloseServerSide();
            } else {
                Log().RemoteServerDisconnected(&pair, false, strComment);
            }
            ReportDeath();
        }
    });
}

void ProtocolRelay::RemoteClientInitiatedDisconnection()
{
    Trap(Member::RemoteClientInitiatedDisconnection, [&] {
        SocketPair& pair = Pair();
        pair.Leaving().LeftInOrder();
        // With the remote server gone too, what waits for it has nowhere to go.
        const bool blnServerGone = mblnCloseAfterS2CFlush && pair.ClientInitialised() && !ClientConnected();
        // Mirror of the server case: while client-to-server data is moving and the remote server
        // remains, the close waits for that flush.
        if ((C2SDangling() || mblnC2SSendInProgress) && !blnServerGone) {
            mblnCloseAfterC2SFlush = true;
            pair.ServerDisconnect();
            Log().RemoteClientDisconnected(&pair, false);
            NothingMoreForTheClient();
            ActOnIdlePendingCloses();
            WatchFlushAfterLeaving();
        } else if (pair.ClientInitialised()) {
            MarkDead();
            pair.ServerDisconnect();
            if (ClientConnected()) {
                Log().RemoteClientDisconnected(&pair, true);
                CloseClientSide();
            } else {
                Log().RemoteClientDisconnected(&pair, false);
            }
            ReportDeath();
        } else {
            // No local client was set up yet. The close is marked pending, so FinishConnection
            // ends the pair once a connection completes.
            pair.ServerDisconnect();
            mblnCloseAfterC2SFlush = true;
            Log().RemoteClientDisconnected(&pair, false);
            // No connection was ever attempted: nothing else will end the pair.
            if (IsRoutingClass() && !mblnRequestRouted) ReportDeath();
        }
    });
}

void ProtocolRelay::ServerError(int lngError, const QString& strError)
{
    Trap(Member::ServerError, [&] {
        SocketPair& pair = Pair();
        pair.Leaving().Failed();
        Log().ServerInBadState(&pair, lngError, strError, false);
        // Checked before any close, while the remote server side may still be taking the data.
        if (C2SStillOnItsWay()) {
            // What the client sent before it failed still reaches the
            // server; that side closes once it has gone.
            mblnCloseAfterC2SFlush = true;
            CloseServerSide();
            NothingMoreForTheClient();
            ActOnIdlePendingCloses();
            WatchFlushAfterLeaving();
            return;
        }
        CloseServerSide();
        if (ClientConnected()) CloseClientSide();
        else if (!pair.ClientInitialised()) mblnCloseAfterC2SFlush = true;
        MarkDead();
        ReportDeath();
    });
}

void ProtocolRelay::ClientError(int lngError, const QString& strError)
{
    Trap(Member::ClientError, [&] {
        SocketPair& pair = Pair();
        // Also a failed connect, and the program's forced termination.
        pair.Leaving().Failed();
        // These errors count as a failed connection attempt rather than a broken connection.
        if (lngError == tsy::SockErr::TimedOut || lngError == tsy::SockErr::HostNotFound
            || lngError == tsy::SockErr::TryAgain) {
            Log().ConnectionAttemptFailed(&pair, false, strError, lngError);
            if (UsesNoSiteError()) {
                const QString text = tsy::Settings::GetSetting(QStringLiteral("Protocols\\") + GetProtocolName(),
                                                               QStringLiteral("NoSiteError"));
                SendDataToRemoteClient(text.toLatin1());
                // A client already gone ends the pair inside that send; its death
                // is reported once, there.
                if (pair.Dead()) return;
            }
        } else {
            Log().ClientInBadState(&pair, lngError, strError, false);
            // A forced termination closes at once, as it says.
            if (!pair.ClosingByForce() && S2CStillOnItsWay()) {
                // What the server sent before it failed still reaches the
                // client; that side closes once it has gone.
                mblnCloseAfterS2CFlush = true;
                if (pair.ClientInitialised()) CloseClientSide();
                NothingMoreForTheServer();
                ActOnIdlePendingCloses();
                WatchFlushAfterLeaving();
                return;
            }
        }
        // While the NoSiteError reply is still being sent, the close is marked to wait for that
        // flush.
        if (UsesNoSiteError() && mblnS2CSendInProgress) mblnCloseAfterS2CFlush = true;
        // Forced: both peers are reset and what either side still holds is
        // dropped, as when a peer resets; an orderly close would go on
        // delivering it for as long as the slower peer takes.
        const bool blnReset = pair.ClosingByForce();
        // The client side is closed only if it was ever set up, and the server side only if it is
        // still connected.
        if (pair.ClientInitialised()) CloseClientSide(blnReset);
        if (ServerConnected()) CloseServerSide(blnReset);
        MarkDead();
        ReportDeath();
    });
}

// Runs when a throttle tick or a dangle's end lets sending go on. It returns true only when queued
// data had a destination, even if the pair then ended in a bad state.
bool ProtocolRelay::ResumeThrottledOrDangledClientSend(bool blnDiscardData)
{
    bool blnResult = false;
    Trap(Member::ResumeThrottledOrDangledClientSend, [&] {
        // A discarding dangle keeps only what waited before it. When nothing is kept, pending
        // closes and back pressure are settled and the call returns false.
        if (blnDiscardData && !DiscardCollected(mvarC2SBuffer, mlngC2SBeforeDangle, true)) {
            ActOnIdlePendingCloses();
            UpdateBackPressure();
            return;
        }
        // An empty queue or a new dangle ends the chain for now.
        if (mvarC2SBuffer.isEmpty() || C2SDangling()) {
            mblnC2SSendInProgress = false;
            ActOnIdlePendingCloses();
            return;
        }
        if (C2SHasNowhereToGo()) {
            DropWaitingC2S();
            ActOnIdlePendingCloses();
            UpdateBackPressure();
            return;
        }
        blnResult = true;
        if (!ClientConnected()) {
            EndC2SInBadState(false);
        } else if (!mblnC2SSendOutstanding) {
            mblnC2SSendOutstanding = true;
            // The chain runs again, so new data queues behind what is left.
            mblnC2SSendInProgress = true;
            SendC2S(mvarC2SBuffer.takeAll());
        }
        UpdateBackPressure();
        WatchFlushAfterLeaving();
    });
    return blnResult;
}

bool ProtocolRelay::ResumeThrottledOrDangledServerSend(bool blnDiscardData)
{
    bool blnResult = false;
    Trap(Member::ResumeThrottledOrDangledServerSend, [&] {
        if (blnDiscardData && !DiscardCollected(mvarS2CBuffer, mlngS2CBeforeDangle, false)) {
            ActOnIdlePendingCloses();
            UpdateBackPressure();
            return;
        }
        if (mvarS2CBuffer.isEmpty() || S2CDangling()) {
            mblnS2CSendInProgress = false;
            ActOnIdlePendingCloses();
            return;
        }
        if (S2CHasNowhereToGo()) {
            DropWaitingS2C();
            ActOnIdlePendingCloses();
            UpdateBackPressure();
            return;
        }
        blnResult = true;
        if (!ServerConnected()) {
            EndS2CInBadState();
        } else if (!mblnS2CSendOutstanding) {
            mblnS2CSendOutstanding = true;
            mblnS2CSendInProgress = true;
            SendS2C(mvarS2CBuffer.takeAll());
        }
        UpdateBackPressure();
        WatchFlushAfterLeaving();
    });
    return blnResult;
}

bool ProtocolRelay::DiscardCollected(RelayBuffer& buffer, qint64& lngBeforeDangle, bool blnC2S)
{
    // The front of the buffer waited before the dangle (a throttle's
    // backlog, data a slow peer held back): it was not collected by the
    // dangle, and goes on as after a dangle that transmits.
    const qint64 keep = qMin(lngBeforeDangle, buffer.size());
    lngBeforeDangle = 0;
    const QByteArray kept = buffer.takeFront(keep);
#ifdef TSY_BYTE_COUNT
    (blnC2S ? mC2SCount : mS2CCount).discarded += buffer.size();
    if (gDiscardObserver && !buffer.isEmpty()) gDiscardObserver(mobjSocketPair.data(), buffer.size());
#else
    Q_UNUSED(blnC2S);
#endif
    buffer.clear();
    buffer.prepend(kept);
    return !buffer.isEmpty();
}

void ProtocolRelay::DanglingStatusChanged(bool blnDanglingOn, int intDataBeingDangled, int lngTimeDuringDangle)
{
    SocketPair& pair = Pair();
    // intDataBeingDangled 0 and 2 concern client-to-server, and 1 and 2 server-to-client.
    if (blnDanglingOn) {
        // A dangle that starts again while it runs keeps its first mark.
        if ((intDataBeingDangled == 0 || intDataBeingDangled == 2) && !C2SDangling())
            mlngC2SBeforeDangle = mvarC2SBuffer.size();
        if ((intDataBeingDangled == 1 || intDataBeingDangled == 2) && !S2CDangling())
            mlngS2CBeforeDangle = mvarS2CBuffer.size();
    }
    Log().DanglingStatusChanged(&pair, blnDanglingOn, intDataBeingDangled, lngTimeDuringDangle);
    if (ClosesPendingOnDangle()) {
        // Only a direction with nothing left to deliver is closed here. Data
        // still waiting is sent (or dropped, or the pair closed) as the
        // dangle's end chooses, and the completion that empties the
        // direction carries out the close.
        const bool blnC2SIdle = mvarC2SBuffer.isEmpty() && !mblnC2SSendOutstanding;
        const bool blnS2CIdle = mvarS2CBuffer.isEmpty() && !mblnS2CSendOutstanding;
        if (mblnCloseAfterC2SFlush && blnC2SIdle && (intDataBeingDangled == 0 || intDataBeingDangled == 2)) {
            MarkDead();
            CloseClientSideIfConnected();
            CloseServerSideIfConnected();
            ReportDeath();
        }
        // The !pair.Dead() check skips this close when the client-to-server branch already ended
        // the pair.
        if (mblnCloseAfterS2CFlush && blnS2CIdle && !pair.Dead()
            && (intDataBeingDangled == 1 || intDataBeingDangled == 2)) {
            MarkDead();
            CloseServerSideIfConnected();
            ReportDeath();
        }
    } else if (!blnDanglingOn) {
        // A close that came during the dangle is carried out once its
        // direction is quiet; with data waiting, the resume sends it first.
        ActOnIdlePendingCloses();
    }
}

void ProtocolRelay::SendDataToRemoteClient(const QByteArray& strData)
{
    Trap(Member::SendDataToRemoteClient, [&] {
        // Handler-generated data enters the server-to-client direction like relayed data, behind
        // anything already waiting.
        ForwardS2C(strData);
        UpdateBackPressure();
    });
}

qint64 ProtocolRelay::RepliesWaitingForTheClient() const
{
    const SocketPair* pair = mobjSocketPair.data();
    // Counts both the relay queue and the bytes the local server socket has not yet written.
    return mvarS2CBuffer.size() + (pair && pair->sckServer ? pair->sckServer->BytesToWrite() : 0);
}

// A completion on the client's side: once the replies have drained (or no
// send is left to report that they have), the commands read meanwhile are
// answered, and the client is read from again unless they fill it anew.
void ProtocolRelay::AnswerTheRestBeforeLogin()
{
    Trap(Member::ServerBytesReceived, [&] {
        SocketPair* pair = mobjSocketPair.data();
        if (!pair || pair->Dead()) return;
        // With a send running and replies still above half the threshold, the next completion
        // checks again. Reading pauses above kRepliesBeforeLoginBytes and resumes at half of it.
        if (mblnS2CSendInProgress && RepliesWaitingForTheClient() > kRepliesBeforeLoginBytes / 2) return;
        mblnRepliesBeforeLoginWait = false;
        // Passing an empty piece through ServerBytesBeforeConnected processes again the commands
        // already held.
        ServerBytesBeforeConnected(QByteArray());
        // Reading resumes only if that pass started no new wait, back pressure is not holding the
        // reader, and the pair is still alive.
        if (!mblnRepliesBeforeLoginWait && !mblnC2SPaused && !pair->Dead()) pair->SetServerReadingPaused(false);
    });
}

// Gathers the client's bytes before login and handles complete commands in order. Other commands
// are answered with strLogInFirst, and a quit sends strGoodbye and closes once it drains. On the
// login command everything still buffered moves to strLogin and the result is true; every other
// outcome returns false.
bool ProtocolRelay::TakeLogin(const QByteArray& strData, const QByteArray& strLoginWord, const QByteArray& strLogInFirst,
                              const QByteArray& strGoodbye, QByteArray& strLogin)
{
    // After a quit, further input is ignored.
    if (mblnQuitBeforeLogin) return false;
    mvarBeforeLogin.append(strData);
    for (;;) {
        // The rest waits, in order, for the replies to drain.
        if (mblnRepliesBeforeLoginWait) return false;
        QByteArray line;
        switch (RoutingText::TakeCommandBeforeLogin(mvarBeforeLogin, line, strLoginWord)) {
        case RoutingText::BeforeLogin::Wait:
            return false;
        case RoutingText::BeforeLogin::Login:
            strLogin = std::exchange(mvarBeforeLogin, {});
            return true;
        case RoutingText::BeforeLogin::Answer:
            SendDataToRemoteClient(strLogInFirst);
            // The reply can end the pair when the client is already gone, and then the buffered
            // commands are discarded.
            if (Pair().Dead()) {
                mvarBeforeLogin.clear();
                return false;
            }
            // Too many replies are waiting, so reading from the client stops and processing waits
            // for AnswerTheRestBeforeLogin.
            if (RepliesWaitingForTheClient() > kRepliesBeforeLoginBytes) {
                mblnRepliesBeforeLoginWait = true;
                Pair().SetServerReadingPaused(true);
            }
            break;
        case RoutingText::BeforeLogin::Quit:
            mblnQuitBeforeLogin = true;
            // A quit counts as an orderly leave.
            Pair().Leaving().LeftInOrder();
            mvarBeforeLogin.clear();
            SendDataToRemoteClient(strGoodbye);
            if (!Pair().Dead()) {
                // A close after the goodbye drains is marked pending, and it runs at once if
                // nothing is waiting.
                mblnCloseAfterS2CFlush = true;
                ActOnIdlePendingCloses();
                WatchFlushAfterLeaving();
            }
            return false;
        }
    }
}
