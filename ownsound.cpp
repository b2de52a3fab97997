#include "ownsound.h"
#include "wavefile.h"

#include <QFileInfo>

#include <chrono>

// Each play's delay, as it is heard, for whoever tunes the echo gate:
// QT_LOGGING_RULES="alarmclock.ownsound.debug=true".
Q_LOGGING_CATEGORY(lcOwnSound, "alarmclock.ownsound", QtWarningMsg)

namespace {

// The room before a play is judged over this long.
const qint64 roomWindowUs = 300000;
// A play's file is looked at in blocks this long.
const int blockMs = 10;
// A quiet chunk is a silence in the play only where the file sounds this
// long before and after it too: the play's delay is known to about a chunk,
// and the silences counted may be a chunk too long.
const qint64 silenceMarginUs = 100000;
// A sound begins again after a silence of its own at least this long.
const int onsetSilenceMs = 50;

} // namespace

OwnSound::OwnSound()
    : play(NoPlay)
    , started(0)
    , playDelay(-1)
    , stretchUs(0)
    , inSilence(false)
    , wasQuiet(false)
    , quietFromUs(0)
    , quietToUs(0)
    , streamUs(0)
    , onsetStreamUs(-1)
    , ownChunk(false)
    , lastDelay(-1)
    , roomLevel(0.0)
    , unheardRun(0)
    , counted(false)
{
}

qint64 OwnSound::now()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const OwnSound::Sound &OwnSound::soundOf(const QString &fileName)
{
    const QDateTime modified = QFileInfo(fileName).lastModified();
    if (sound.fileName != fileName || sound.modified != modified) {
        qint64 firstMs = -1;
        qint64 lastMs = -1;
        const WaveFile file(fileName);
        file.findSound(&firstMs, &lastMs);
        sound.fileName = fileName;
        sound.modified = modified;
        sound.firstUs = firstMs * 1000;
        sound.lastUs = lastMs * 1000;
        sound.peaks = file.blockPeaks(blockMs);
        // Where the sound begins again after a silence of its own.
        sound.onsetsUs.clear();
        int quietBlocks = 0;
        for (int block = 0; block < sound.peaks.size(); ++block) {
            if (sound.peaks[block] >= 0.25 && quietBlocks * blockMs >= onsetSilenceMs
                && block * blockMs * 1000 > sound.firstUs)
                sound.onsetsUs.append(qint64(block) * blockMs * 1000);
            quietBlocks = sound.peaks[block] < 0.05 ? quietBlocks + 1 : 0;
        }
    }
    return sound;
}

// A block sounds where its loudest sample is within 12 dB of the file's.
bool OwnSound::soundsThroughout(qint64 fromUs, qint64 toUs) const
{
    if (fromUs < 0 || toUs < fromUs)
        return false;
    const qint64 first = fromUs / (blockMs * 1000);
    const qint64 last = toUs / (blockMs * 1000);
    if (last >= sound.peaks.size())
        return false;
    for (qint64 block = first; block <= last; ++block) {
        if (sound.peaks[int(block)] < 0.25)
            return false;
    }
    return true;
}

void OwnSound::playStarted(const QString &fileName, qint64 now)
{
    soundOf(fileName);
    if (play == Unheard && !counted)
        ++unheardRun;
    else if (play == Heard)
        unheardRun = 0;
    counted = false;
    started = now;
    playDelay = -1;
    stretchUs = 0;
    inSilence = false;
    wasQuiet = false;
    quietFromUs = 0;
    quietToUs = 0;
    onsetStreamUs = -1;
    roomLevel = 0.0;
    for (const auto &chunk : qAsConst(recent)) {
        if (chunk.first >= now - roomWindowUs)
            roomLevel = qMax(roomLevel, chunk.second);
    }
    // A silent file is heard by nobody; a room too loud to hear a play
    // rise above it leaves the delay unknown.
    if (sound.firstUs < 0)
        play = Unheard;
    else if (roomLevel > 0.5)
        play = Masked;
    else
        play = Listening;
}

void OwnSound::heard(qint64 now, qint64 lengthUs, qreal level, qreal threshold)
{
    recent.append({ now, level });
    int old = 0;
    while (old < recent.size() && recent[old].first < now - roomWindowUs)
        ++old;
    recent.remove(0, old);
    streamUs += lengthUs;

    // The play has risen above the room: twice as loud, and clearly, or
    // loud enough to stop the alarm.
    const qreal rise = qMin(qMax(2 * roomLevel, roomLevel + 0.05), threshold);
    if (play == Heard)
        followPlay(now, lengthUs, level < rise);
    if (play == Listening) {
        if (level >= rise && level > roomLevel) {
            playDelay = qBound(qint64(0), now - started - sound.firstUs, longestDelayUs);
            lastDelay = playDelay;
            onsetStreamUs = lengthUs > 0 ? streamUs : -1;
            play = Heard;
            qCDebug(lcOwnSound, "play heard: %s", qPrintable(describe(now)));
        } else if (now > started + sound.firstUs + longestDelayUs) {
            play = Unheard;
            qCDebug(lcOwnSound, "play unheard: %s", qPrintable(describe(now)));
        }
    }
    // Any of the chunk may be the play's: by the clock, or by the sound
    // captured since the play was first heard, whichever holds it longer.
    ownChunk = audible(now - lengthUs)
        || (play == Heard && onsetStreamUs >= 0 && lengthUs > 0
            && playPosition(streamUs - lengthUs) < sound.lastUs + reverberationUs);
}

qint64 OwnSound::playPosition(qint64 streamTime) const
{
    return streamTime - onsetStreamUs + sound.firstUs - stretchUs;
}

void OwnSound::followPlay(qint64 now, qint64 lengthUs, bool quiet)
{
    const qint64 most = (sound.lastUs - sound.firstUs) / 4;
    // Where in the file the end of this chunk is.
    const qint64 at
        = lengthUs > 0 && onsetStreamUs >= 0 ? playPosition(streamUs) : now - started - playDelay;
    qint64 later = 0;
    if (quiet) {
        if (stretchUs < most
            && soundsThroughout(at - lengthUs - silenceMarginUs, at + silenceMarginUs)) {
            // The chunks on either side of a silence may be partly silent
            // too: the first quiet chunk counts twice.
            later = inSilence ? lengthUs : 2 * lengthUs;
            inSilence = true;
        } else {
            inSilence = false;
        }
        if (!wasQuiet)
            quietFromUs = at - lengthUs;
        quietToUs = at;
        wasQuiet = true;
    } else {
        // Heard again after a quietness that began in a silence of the
        // file's own and went on a chunk past where its sound begins again:
        // the output ran dry in that silence, and the play is measured
        // anew. A play on time is loud in the chunk that holds the onset;
        // a sound heard in the file's silence, or after its end, is not a
        // late start.
        if (wasQuiet) {
            qint64 onset = -1;
            for (const qint64 begins : qAsConst(sound.onsetsUs)) {
                if (quietFromUs <= begins && begins + lengthUs <= quietToUs && begins <= at)
                    onset = begins;
            }
            if (onset >= 0)
                later = qMin(at - onset, most - stretchUs);
        }
        inSilence = false;
        wasQuiet = false;
    }
    if (later > 0) {
        playDelay += later;
        stretchUs += later;
        qCDebug(lcOwnSound, "the play is later: %s", qPrintable(describe(now)));
    }
}

bool OwnSound::audible(qint64 now) const
{
    switch (play) {
    case NoPlay:
    case Unheard:
        return false;
    case Listening:
        return true;
    case Heard:
        return now < started + playDelay + sound.lastUs + reverberationUs;
    case Masked:
        return now < started + (lastDelay >= 0 ? lastDelay : longestDelayUs) + sound.lastUs
            + reverberationUs;
    }
    return false;
}

void OwnSound::forgiveUnheard()
{
    unheardRun = 0;
    counted = true;
}

void OwnSound::reset()
{
    play = NoPlay;
    ownChunk = false;
    lastDelay = -1;
    unheardRun = 0;
    counted = false;
}

QString OwnSound::describe(qint64 now) const
{
    static const char *const names[] = { "none", "listening", "heard", "masked", "unheard" };
    return QStringLiteral("%1, %2 ms into the play, delay %3 ms (%4 of silences), sound %5-%6 ms, "
                          "room %7")
        .arg(QLatin1String(names[play]))
        .arg((now - started) / 1000)
        .arg(playDelay / 1000)
        .arg(stretchUs / 1000)
        .arg(sound.firstUs / 1000)
        .arg(sound.lastUs / 1000)
        .arg(roomLevel, 0, 'f', 3);
}
