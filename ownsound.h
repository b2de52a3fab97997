#ifndef OWNSOUND_H
#define OWNSOUND_H

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <QVector>

// What the microphone hears of the alarm's own sound. The program knows
// what it plays and when each play starts; the time the sound takes to
// reach the microphone (the sound output, the room, the capture) it
// measures on every play: the moment the microphone first hears the play
// rise above the room, less the file's own silence before its first sound.
// The sound then counts as audible until the file's last sound has come
// that late, and a short while more for the room's reverberation. A play
// the microphone never hears holds nothing back.
//
// A sound output that falls behind (it ran dry under load, and the rest of
// the play comes that much later) leaves a silence in the play where the
// file sounds: each chunk the microphone hears quiet there puts the play's
// end later by its length (the first by twice that, for the partly silent
// chunks around it), up to a quarter of the sound. Where the output ran dry
// in a silence of the file's own, so that the quiet went on past where the
// file sounds again, the sound heard after it shows how late the play is.
//
// A server that falls behind the clock plays and captures the slower: a
// chunk counts as the play's while either the clock or the sound captured
// since the play was first heard says the play's sound may be in it.
//
// Times are microseconds of the steady clock (now()). A chunk counts at the
// time its sound was captured, not when it arrived, so that the capture's
// delivery in bursts does not blur the measure.
Q_DECLARE_LOGGING_CATEGORY(lcOwnSound)

class OwnSound {
public:
    // The longest delay a play's sound may take to the microphone: half a
    // second of echo path, as a Bluetooth speaker or a phone with deep
    // buffers has, and as much again for the output to start a play. A
    // delay that cannot be measured counts as this long, or as long as the
    // last one measured.
    static constexpr qint64 longestDelayUs = 1000000;
    // How long a room's reverberation keeps a sound loud once it has
    // stopped: a bedroom dies away by 60 dB in about half a second, so a
    // sound far above the stop threshold falls below it within a tenth.
    static constexpr qint64 reverberationUs = 100000;

    OwnSound();

    // The steady clock's time, in microseconds.
    static qint64 now();

    // A play of this file starts now.
    void playStarted(const QString &fileName, qint64 now);
    // A chunk the microphone captured, whose last sound came at this time
    // and which lasted this long.
    void heard(qint64 now, qint64 lengthUs, qreal level, qreal threshold);
    // Whether the alarm's own sound may still reach the microphone now.
    bool audible(qint64 now) const;
    // Whether any of the last chunk heard may be the alarm's own sound.
    bool heardOwn() const { return ownChunk; }
    // The delay measured on the last play that was heard, or -1.
    qint64 delay() const { return lastDelay; }
    // How many plays in a row the microphone did not hear rise above a
    // room quiet enough to tell; a play heard ends the run. Plays in a loud
    // room, and plays while no chunk comes, count neither way.
    int unheardInRow() const { return unheardRun + (play == Unheard && !counted ? 1 : 0); }
    // Something was done about the plays not heard: the run starts again.
    void forgiveUnheard();
    // The alarm stopped: what was learnt about its plays no longer holds.
    void reset();
    // What is known of the current play at this time, for the debug log.
    QString describe(qint64 now) const;

private:
    struct Sound {
        QString fileName;
        QDateTime modified;
        qint64 firstUs = -1;
        qint64 lastUs = -1;
        // Each block's loudest sample, as a share of the file's loudest.
        QVector<qreal> peaks;
        // Where the sound begins again after a silence of its own.
        QVector<qint64> onsetsUs;
    };
    const Sound &soundOf(const QString &fileName);
    // The silences and late starts heard in the current play.
    void followPlay(qint64 now, qint64 lengthUs, bool quiet);
    // Where in the file the play is at this time of the captured sound.
    qint64 playPosition(qint64 streamTime) const;
    // Whether the file sounds all through this stretch of it.
    bool soundsThroughout(qint64 fromUs, qint64 toUs) const;

    enum Play { NoPlay, Listening, Heard, Masked, Unheard };
    Play play;
    qint64 started;
    qint64 playDelay;
    // How much later the current play ends for the silences heard in it.
    qint64 stretchUs;
    // The last chunk was a silence counted in the stretch; it was quiet.
    bool inSilence;
    bool wasQuiet;
    // Where in the file the current run of quiet chunks began and ended.
    qint64 quietFromUs;
    qint64 quietToUs;
    // The captured sound's own time, the chunks' lengths added up (a sound
    // server late under load delivers its samples late, but in step with
    // what it plays), and that time when the play was first heard.
    qint64 streamUs;
    qint64 onsetStreamUs;
    bool ownChunk;
    qint64 lastDelay;
    qreal roomLevel;
    int unheardRun;
    // The current play's verdict is in the run, or was forgiven.
    bool counted;
    Sound sound;
    // The room just before a play: recent chunks' delivery times and levels.
    QVector<QPair<qint64, qreal>> recent;
};

#endif // OWNSOUND_H
