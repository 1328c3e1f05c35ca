/*
 * Supplies the host services the header declares: local time, a uniform random sequence, sleeps
 * and event pumping, topmost switching, program and data paths, twip conversion, the desktop
 * autostart entry and the help path. The clock, the random source and the program directory each
 * keep their state in a function-local static reached through an accessor in the anonymous
 * namespace. SetClock, SetRandomSource and SetProgramDir replace that state, and an empty value
 * restores the real behaviour. Every twip conversion reads the primary screen's logical DPI
 * afresh. SetAutostart writes the entry through QSaveFile, with its Exec value quoted by
 * ExecArgument.
 */
#include "platform/Runtime.h"
#include "platform/Modal.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <ctime>
#include <random>

namespace tsy::Runtime {

namespace {

// The injected clock; it stays empty until SetClock stores one, and LocalTime tests it on every
// call.
std::function<QTime()>& Clock()
{
    static std::function<QTime()> clock;
    return clock;
}

std::mt19937_64& Generator()
{
    // Seeded once, on first use, from random_device mixed with the current epoch milliseconds, so
    // runs differ unless Randomize reseeds it.
    static std::mt19937_64 gen{std::random_device{}() ^ quint64(QDateTime::currentMSecsSinceEpoch())};
    return gen;
}

std::function<double()>& RandomSource()
{
    // The injected replacement for Rnd; while it is empty the generator is used.
    static std::function<double()> source;
    return source;
}

QString& ProgramDirOverride()
{
    // While this is empty, ProgramDir falls back to the executable's directory.
    static QString dir;
    return dir;
}

// Falls back to 96 when there is no GUI application, no primary screen or a non-positive reading,
// so the twip functions never divide by zero. At 96 DPI one pixel is 15 twips.
double LogicalDpi()
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = app->primaryScreen()) {
            const double dpi = s->logicalDotsPerInchX();
            if (dpi > 0) return dpi;
        }
    return 96.0;
}

// Quotes one Exec argument as desktop entries want it.
QString ExecArgument(const QString& path)
{
    // If any one of these characters appears, the whole argument is quoted.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (QChar c : path)
        if (reserved.contains(c)) { quote = true; break; }
    QString arg;
    for (QChar c : path) {
        // A percent sign is doubled whether or not the argument is quoted, so it is never read as
        // a field code.
        if (c == QLatin1Char('%')) { arg += QStringLiteral("%%"); continue; }
        // Only inside quotes do double quote, backtick, dollar and backslash get a backslash
        // before them. For example, /opt/my app has a space and becomes "/opt/my app" in quotes.
        if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            arg += QLatin1Char('\\');
        arg += c;
    }
    if (quote) arg = QLatin1Char('"') + arg + QLatin1Char('"');
    // The value itself escapes backslashes once more.
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A single backslash in the path comes out as four: it forces quoting, gains one escape in the
    // loop, and both are then doubled.
    return arg;
}

} // namespace

QTime LocalTime()
{
    // An injected clock wins and skips all the caching below.
    if (Clock()) return Clock()();
    // Without TZ the C library checks /etc/localtime with a stat() at every
    // local-time conversion, which is once per recorded event; naming the
    // same zone file once keeps the time right and drops the system calls.
    static const bool zoneNamed = [] {
        // Runs once per process and leaves an already-set TZ alone.
        if (qEnvironmentVariableIsEmpty("TZ") && QFile::exists(QStringLiteral("/etc/localtime")))
            qputenv("TZ", ":/etc/localtime");
        return true;
    }();
    Q_UNUSED(zoneNamed);
    // Every recorded event takes the time: the zone conversion runs once per
    // second, the milliseconds come from the clock alone.
    timespec now{};
    // If the realtime clock cannot be read, Qt's own current time is returned instead.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return QTime::currentTime();
    // The last converted second and its wall-clock time, kept across calls, so localtime_r runs
    // only when the second changes.
    static time_t lastSecond = -1;
    static QTime wholeSecond;
    if (now.tv_sec != lastSecond) {
        tm local{};
        if (!::localtime_r(&now.tv_sec, &local)) return QTime::currentTime();
        // A leap second reported as 60 is clamped to 59, because QTime accepts seconds only up to
        // 59.
        wholeSecond = QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
        lastSecond = now.tv_sec;
    }
    // Adds the whole milliseconds of the nanoseconds. For example, 123456789 ns puts 123 ms on top
    // of the cached second.
    return wholeSecond.addMSecs(int(now.tv_nsec / 1000000));
}

void SetClock(std::function<QTime()> clock) { Clock() = std::move(clock); }

double Rnd()
{
    // An injected source replaces the generator entirely, so Randomize has no visible effect while
    // one is set.
    if (RandomSource()) return RandomSource()();
    // 53 random bits: exactly uniform on [0, 1), never 1.
    return double(Generator()() >> 11) * 0x1.0p-53;
}

// The same seed makes later Rnd calls repeat the same sequence, provided no random source is
// injected.
void Randomize(quint64 seed) { Generator().seed(seed); }

void SetRandomSource(std::function<double()> source) { RandomSource() = std::move(source); }

void Sleep(int ms)
{
    // Zero or negative durations return at once without sleeping.
    if (ms > 0) QThread::msleep(ulong(ms));
}

void DoEvents() { QCoreApplication::processEvents(); }

void DrawShownWindows(int maxMs)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Returns at once without an event dispatcher or outside a widget application, since the check
    // walks QApplication's top-level widgets.
    if (!dispatcher || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Timers and socket notifications wait in the dispatcher and user input
    // in the window system's queue; they are handled once the program runs.
    const QEventLoop::ProcessEventsFlags flags =
        QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers;
    // True when every top-level widget is hidden, minimised, has no native window yet, or has its
    // native window exposed.
    const auto allExposed = [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::all_of(windows.begin(), windows.end(), [](const QWidget* w) {
            return !w->isVisible() || w->isMinimized() || !w->windowHandle() || w->windowHandle()->isExposed();
        });
    };
    // A window manager maps, frames and places a window in several steps,
    // each with its exposes: a short quiet spell after the last one.
    constexpr qint64 kQuietMs = 30;
    QElapsedTimer clock;
    clock.start();
    qint64 lastBusy = 0;
    while (clock.elapsed() < maxMs) {
        // processEvents returns true when it handled something, and that moment becomes the last
        // busy time.
        if (dispatcher->processEvents(flags)) lastBusy = clock.elapsed();
        // Stops once every window is exposed and nothing has been handled for 30 ms. Otherwise
        // maxMs bounds the wait: with maxMs 500 and the last expose at 120 ms, the loop ends near
        // 150 ms.
        if (allExposed() && clock.elapsed() - lastBusy >= kQuietMs) break;
        // Sleeps briefly between polls so the wait does not spin the processor.
        QThread::msleep(2);
    }
}

bool SetWindowTopMost(QWidget* w, bool topMost)
{
    if (!w) return false;
    QWidget* win = w->window();
    // The window is already in the requested state, so nothing is re-created and the call reports
    // success.
    if (bool(win->windowFlags() & Qt::WindowStaysOnTopHint) == topMost) return true;
    const bool wasVisible = win->isVisible();
    // The activation attribute and the geometry are saved before the flag change, so the re-shown
    // window neither takes focus nor moves.
    const bool hadNoActivate = win->testAttribute(Qt::WA_ShowWithoutActivating);
    const QRect geometry = win->geometry();
    // Changing the flags re-creates the native window and hides it.
    win->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
    if (wasVisible) {
        win->setAttribute(Qt::WA_ShowWithoutActivating, true);
        win->setGeometry(geometry);
        win->show();
        // Puts back the caller's own activation setting once the window is shown.
        win->setAttribute(Qt::WA_ShowWithoutActivating, hadNoActivate);
    }
    return true;
}

QString ProgramDir()
{
    const QString& o = ProgramDirOverride();
    return o.isEmpty() ? QCoreApplication::applicationDirPath() : o;
}

void SetProgramDir(const QString& dir) { ProgramDirOverride() = dir; }

QString ProgramPath() { return QCoreApplication::applicationFilePath(); }

QString DataDir()
{
    const QString dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                            .filePath(QStringLiteral("Tessaly"));
    // The directory is created on every call, so callers can write into the returned path
    // directly.
    QDir().mkpath(dir);
    return dir;
}

// Rounded to whole twips: 96 DPI gives 15 and 120 DPI gives 12.
int TwipsPerPixel() { return qRound(1440.0 / LogicalDpi()); }

// For example, 1440 twips at 96 DPI is 96 pixels. Each direction rounds on its own, so a round
// trip can be off by one unit.
int TwipsToPixels(int twips) { return qRound(twips * LogicalDpi() / 1440.0); }

int PixelsToTwips(int px) { return qRound(px * 1440.0 / LogicalDpi()); }

QString AutostartFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart/TessalyApp.desktop"));
}

bool SetAutostart(const QString& execPath)
{
    const QString file = AutostartFile();
    // Fails when the autostart directory cannot be created.
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry untouched.
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Tessaly\n"
                                        "Comment=Interactive TCP debugging proxy\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(ExecArgument(execPath));
    f.write(text.toUtf8());
    // commit reports failure if any earlier write failed, which is why the write result is not
    // checked on its own.
    return f.commit();
}

bool RemoveAutostart()
{
    const QString file = AutostartFile();
    // Also succeeds when there is no entry to remove.
    return !QFile::exists(file) || QFile::remove(file);
}

bool AutostartEnabled() { return QFile::exists(AutostartFile()); }

// Help lives under ProgramDir, so SetProgramDir moves it as well.
QString HelpPath() { return QDir(ProgramDir()).filePath(QStringLiteral("Help/TSY.html")); }

bool OpenHelp() { return Modal::OpenWithAssociatedProgram(HelpPath()); }

} // namespace tsy::Runtime
