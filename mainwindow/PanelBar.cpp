/*
 * Holds a row of sunken label panels whose texts are kept in mTexts and copied onto the labels by
 * ShowTexts. SetPanelText does that copy either right away or through the single-shot mShow timer,
 * so at most once per kShowMs. Time-style panels are rewritten every second by one shared clock
 * timer. Panels are numbered from 1 for callers and for PanelDblClick, and WidthToShow measures
 * the width the bar needs for given texts.
 */
#include "mainwindow/PanelBar.h"

#include "platform/Runtime.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTime>
#include <QTimer>
#include <algorithm>

PanelBar::PanelBar(QWidget* parent) : QFrame(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(2);
    mShow = new QTimer(this);
    mShow->setSingleShot(true);
    connect(mShow, &QTimer::timeout, this, &PanelBar::ShowTexts);
}

// The look of a panel, which also decides the room its text needs.
void PanelBar::SetUpPanel(QLabel* panel)
{
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setIndent(3);
}

void PanelBar::AddPanel(Sizing sizing, int minWidthTwips, Style style)
{
    auto* panel = new QLabel(this);
    SetUpPanel(panel);
    panel->setMinimumWidth(tsy::Runtime::TwipsToPixels(minWidthTwips));
    // A spring panel gives way when space is short; a content panel never
    // gets narrower than its text.
    panel->setSizePolicy(sizing == Sizing::Spring ? QSizePolicy::Ignored : QSizePolicy::Minimum, QSizePolicy::Preferred);
    panel->setTextInteractionFlags(Qt::NoTextInteraction);
    panel->installEventFilter(this);
    auto* box = static_cast<QHBoxLayout*>(layout());
    box->addWidget(panel, sizing == Sizing::Spring ? 1 : 0);
    mPanels.append(panel);
    mSprings.append(sizing == Sizing::Spring);
    mTexts.append(QString());
    if (style == Style::Time) {
        // One clock timer serves every Time panel; it is made with the first of them.
        if (!mClock) {
            mClock = new QTimer(this);
            connect(mClock, &QTimer::timeout, this, &PanelBar::UpdateClock);
            mClock->start(1000);
        }
        panel->setProperty("tsyClock", true);
        // Fills the new clock panel now instead of a second later.
        UpdateClock();
    }
}

QLabel* PanelBar::Panel(int index) const
{
    // Indices are 1-based, so 0 or anything past the count gives null; PanelText and SetPanelText
    // treat that as no panel.
    if (index < 1 || index > mPanels.size()) return nullptr;
    return mPanels[index - 1];
}

QString PanelBar::PanelText(int index) const
{
    return Panel(index) ? mTexts[index - 1] : QString();
}

void PanelBar::SetPanelText(int index, const QString& text)
{
    // Unchanged text returns early, so it cannot start a display run.
    if (!Panel(index) || mTexts[index - 1] == text) return;
    mTexts[index - 1] = text;
    // The pending run will also show this text.
    if (mShow->isActive()) return;
    // A bar never shown counts as kShowMs ago, so the first change is drawn at once; if the last
    // draw was t ms ago with t below kShowMs, the timer fires after kShowMs minus t.
    const qint64 since = mShown.isValid() ? mShown.elapsed() : kShowMs;
    if (since >= kShowMs) ShowTexts();
    else mShow->start(int(kShowMs - since));
}

int PanelBar::WidthToShow(const QList<QStringList>& texts) const
{
    // A throwaway label styled like the panels measures text without changing them.
    QLabel probe;
    SetUpPanel(&probe);
    int fixed = 0, widestSpring = 0, springs = 0;
    for (int i = 0; i < mPanels.size(); ++i) {
        probe.setFont(mPanels[i]->font());
        int need = mPanels[i]->minimumWidth();
        // A missing or empty list for a panel falls back to its current text.
        const QStringList shown = i < texts.size() && !texts[i].isEmpty() ? texts[i] : QStringList{mTexts[i]};
        for (const QString& text : shown) {
            probe.setText(text);
            need = std::max(need, probe.sizeHint().width());
        }
        // Spring panels share the spare room equally through stretch 1, so each must get the
        // widest one's need.
        if (mSprings[i]) {
            widestSpring = std::max(widestSpring, need);
            ++springs;
        } else {
            fixed += need;
        }
    }
    const QMargins m = layout()->contentsMargins() + contentsMargins();
    // Three panels with spacing 2 give gaps of 4.
    const int gaps = mPanels.isEmpty() ? 0 : layout()->spacing() * int(mPanels.size() - 1);
    return m.left() + m.right() + gaps + fixed + springs * widestSpring;
}

void PanelBar::ShowTexts()
{
    mShow->stop();
    for (int i = 0; i < mPanels.size(); ++i) mPanels[i]->setText(mTexts[i]);
    mShown.start();
}

void PanelBar::UpdateClock()
{
    const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    for (int i = 0; i < mPanels.size(); ++i)
        if (mPanels[i]->property("tsyClock").toBool()) {
            mTexts[i] = now;
            mPanels[i]->setText(now);
        }
}

bool PanelBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        const int i = int(mPanels.indexOf(static_cast<QLabel*>(watched)));
        // indexOf gives -1 for any object that is not a panel, so nothing is emitted.
        if (i >= 0) emit PanelDblClick(i + 1);
    }
    return QFrame::eventFilter(watched, event);
}
