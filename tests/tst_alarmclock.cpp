/*
 * Tests the alarm clock's main window, its rules for when an alarm moment counts as reached, and
 * its choice of speaker port, using Qt Test. Time is driven by hand: a slot sets the controllable
 * wall clock, then calls startClock so the window judges that moment. A window slot writes
 * alarm.conf in a fresh working directory, arms through the time editor and the set button, ticks
 * the clock, and checks alarm_state, the button text, the captured log and the stored
 * configuration. The tests read alarm_state as 0 idle, 1 armed, 2 pausing between plays and 3
 * playing. Scenarios that need their own process environment rerun this executable, and main sends
 * `--sound-drill` to TestSoundDrill.
 */
#include "alarmschedule.h"
#include "alarmvolume.h"
#include "mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSound>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

#include <ctime>

using namespace TestSupport;

namespace {

// Writes alarm.conf with the sound name on the first line and the alarm time on the second,
// followed by four fixed lines. armingComputesCalibrationMoment compares the file byte for byte
// against this layout after arming.
void writeConf(const QString &sound, const char *time = "07:30:00")
{
    writeFile(QStringLiteral("alarm.conf"), sound.toUtf8() + '\n' + time + "\n1\n1\n8\n1\n");
}

QString storedSound()
{
    // Reads back the first line of alarm.conf, where the window stores the sound it settled on.
    // That may be a rewritten path after a fallback or a pick in the chooser.
    return QString::fromUtf8(readFile(QStringLiteral("alarm.conf")).split('\n').value(0));
}

int effectStatus(const QSound *sound)
{
    // Reaches the QSoundEffect that QSound keeps as a child, so a test can see whether the file
    // actually loaded and not only whether it plays.
    return sound->findChild<QSoundEffect *>()->status();
}

qint64 residentKiB()
{
    // Parses a line such as "VmRSS:     51234 kB": mid(6) drops the tag, simplified gives "51234
    // kB", and the first word gives 51234. When no such line exists, the loop falls through to 0.
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').value(0).toLongLong();
    return 0;
}

// Runs the sound drill in a child process with its own sound server (or
// none).
ChildRun runDrill(QProcessEnvironment env, const QString &motion)
{
    // The child's clock file lives in this temporary directory, so the child keeps its own clock
    // apart from the parent's.
    QTemporaryDir clock;
    env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), clock.path() + QStringLiteral("/clock"));
    if (!motion.isEmpty()) {
        // The accelerometer file starts with the face-up reading that ringsOnAndStops waits for.
        // QT_ACCEL_FILEPATH and QT_ACCEL_DELIMITER point Qt's file-driven sensor at it.
        // DRILL_MOTION carries the later reading that the child writes to stop the alarm.
        writeFile(clock.path() + QStringLiteral("/accelerometer"), "0,0,-9.8\n");
        env.insert(
            QStringLiteral("QT_ACCEL_FILEPATH"), clock.path() + QStringLiteral("/accelerometer"));
        env.insert(QStringLiteral("QT_ACCEL_DELIMITER"), QStringLiteral(","));
        env.insert(QStringLiteral("DRILL_MOTION"), motion);
    }
    // The child runs only TestSoundDrill, because main checks for this flag. It gets up to 240000
    // ms, since the drill rings for tens of seconds.
    return runSelf(env, { QStringLiteral("--sound-drill") }, 240000);
}

// The environment of a process whose sound output finds no server.
QProcessEnvironment withoutSoundServer(const QTemporaryDir &runtime)
{
    // Starts from the parent's environment and changes only what decides where sound output looks
    // for a server.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A private, empty runtime directory holds no server socket to find.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // Points the client at a socket path inside the empty directory that nothing listens on.
    env.insert(QStringLiteral("PULSE_SERVER"),
        QStringLiteral("unix:") + runtime.path() + QStringLiteral("/none"));
    // Marks the child so that manySetsAndAlarmsStayBounded runs its body in place, instead of
    // spawning yet another child.
    env.insert(QStringLiteral("ALARMCLOCK_NO_SOUND_SERVER"), QStringLiteral("1"));
    return env;
}

} // namespace

// The ringing cycle with a sound server that is missing from the start or
// dies while the alarm rings: it goes on, and the button stops it.
class TestSoundDrill : public QObject {
    Q_OBJECT

private slots:
    // Runs in the child process: it arms, rings, checks that a play the server cannot carry still
    // ends and the cycle goes on, and then stops the alarm by the button or by motion.
    void ringsOnAndStops()
    {
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        MainWindow w;
        auto *button = w.findChild<QPushButton *>(QStringLiteral("bsetAlarm"));
        // Arms ten seconds before 07:30, which leaves room for the orientation check before the
        // 07:29:56 measuring moment.
        setWallClock("2026-12-07 07:29:50");
        w.startClock();
        w.findChild<QTimeEdit *>()->setTime(QTime(7, 30));
        button->click();
        QCOMPARE(button->text(), QStringLiteral("Unset Alarm"));
        // With motion enabled, the window must first have taken the face-up reading from the
        // accelerometer file. Otherwise the later change would not count as movement.
        if (qEnvironmentVariableIsSet("DRILL_MOTION")) // lying face up
            QTRY_COMPARE(
                w.findChild<QLabel *>(QStringLiteral("testLabel"))->text(), QStringLiteral("5"));
        // Passes the calibration moment at 07:29:56, four seconds before the alarm, and then the
        // alarm moment itself.
        setWallClock("2026-12-07 07:29:56");
        w.startClock();
        setWallClock("2026-12-07 07:30:00");
        w.startClock();
        QCOMPARE(w.alarm_state, 3);
        // Only soundServerDiesWhileRinging sets DRILL_KILL_PID. The call yields 0 when the
        // variable is unset, so the other drills skip the kill.
        const qint64 server = qEnvironmentVariableIntValue("DRILL_KILL_PID");
        if (server > 0) {
            // Lets the first play reach the live server before the server is killed with signal 9
            // mid-play.
            QTest::qWait(500);
            QProcess::execute(
                QStringLiteral("kill"), { QStringLiteral("-9"), QString::number(server) });
        }
        // Plays that cannot sound still end; the cycle pauses and plays again.
        QTRY_COMPARE_WITH_TIMEOUT(w.alarm_state, 2, 20000);
        // The pause lasts 2000 ms, so the next play must start within 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(w.alarm_state, 3, 5000);
        QCOMPARE(button->text(), QStringLiteral("Stop Alarm"));
        const QByteArray motion = qgetenv("DRILL_MOTION");
        if (motion.isEmpty()) {
            button->click();
        } else {
            // The log is captured afresh here, so the filter below counts only the stop caused by
            // the motion.
            captureLog();
            // Overwrites the face-up reading with the drill's motion reading, which the sensor
            // backend then reports to the window.
            writeFile(qEnvironmentVariable("QT_ACCEL_FILEPATH"), motion + '\n');
            QTRY_COMPARE(w.alarm_state, 0);
            // Exactly one stop message: the alarm must not be stopped twice by repeated sensor
            // readings.
            QCOMPARE(log().filter(QStringLiteral("alarm stopped by")).size(), 1);
        }
        QCOMPARE(w.alarm_state, 0);
        QCOMPARE(button->text(), QStringLiteral("Set Alarm"));
        // Waits longer than the 2 s pause, so a timer step left over from the ringing would show
        // up as a new ring.
        QTest::qWait(2500);
        QCOMPARE(w.alarm_state, 0);
    }
};

// Window and schedule tests run in the test process itself. init captures the log before each
// slot, so log() holds only that slot's messages.
class TestAlarmClock : public QObject {
    Q_OBJECT

private:
    // Widgets are found by object name, so these names must match those the window gives its
    // widgets.
    QPushButton *button(MainWindow &w)
    {
        return w.findChild<QPushButton *>(QStringLiteral("bsetAlarm"));
    }
    QTimeEdit *editor(MainWindow &w)
    {
        return w.findChild<QTimeEdit *>(QStringLiteral("selectedTime"));
    }
    QLabel *testLabel(MainWindow &w) { return w.findChild<QLabel *>(QStringLiteral("testLabel")); }

    // Sets the fake wall clock and then makes the window judge that moment at once, inside the
    // test's own call.
    void tick(MainWindow &w, const char *when)
    {
        setWallClock(when);
        w.startClock();
    }

    // Arms `w` for `alarm` with the wall clock at `now`.
    void arm(MainWindow &w, const char *now, const QTime &alarm)
    {
        // Arming goes through the editor and the button as a user would. It must leave the window
        // armed (state 1) before anything else is checked.
        tick(w, now);
        editor(w)->setTime(alarm);
        button(w)->click();
        QCOMPARE(w.alarm_state, 1);
    }

    // Arms `w` at 07:29:58 for 07:30 and lets the alarm moment come.
    void ring(MainWindow &w)
    {
        // Two seconds before 07:30 is past the 07:29:56 calibration moment, so the next tick goes
        // straight to ringing.
        arm(w, "2026-12-07 07:29:58", QTime(7, 30));
        tick(w, "2026-12-07 07:30:00");
        QCOMPARE(w.alarm_state, 3);
    }

private slots:
    // Every slot depends on setWallClock moving the clock the window sees, so the whole case first
    // requires the fake clock.
    void initTestCase() { REQUIRE_FAKE_CLOCK(); }

    void init() { captureLog(); }

    void armingComputesCalibrationMoment_data()
    {
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<QString>("record");
        // The calibration moment is the alarm minus four seconds: 07:30 gives 07:29:56, and
        // midnight wraps back to 23:59:56 of the day before.
        QTest::newRow("07:30") << QTime(7, 30) << "07:29:56";
        QTest::newRow("10:00") << QTime(10, 0) << "09:59:56";
        QTest::newRow("midnight") << QTime(0, 0) << "23:59:56";
        QTest::newRow("00:05") << QTime(0, 5) << "00:04:56";
    }

    void armingComputesCalibrationMoment()
    {
        QFETCH(QTime, alarm);
        QFETCH(QString, record);
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        MainWindow w;
        // Arming at 06:00 keeps every alarm and calibration moment in these rows out of reach
        // during the test.
        arm(w, "2026-12-07 06:00:00", alarm);
        QCOMPARE(button(w)->text(), QStringLiteral("Unset Alarm"));
        QVERIFY(editor(w)->isReadOnly());
        // alarmTime holds QTime's default text form, so 07:30 reads "07:30:00".
        QCOMPARE(w.alarmTime, alarm.toString());
        QCOMPARE(w.recordTime, record);
        QCOMPARE(testLabel(w)->text(), record);
        // Arming rewrites the second line with the chosen time, replacing the 07:30:00 that
        // writeConf put there.
        QCOMPARE(readFile(QStringLiteral("alarm.conf")),
            "sounds/ringin.wav\n" + alarm.toString().toLatin1() + "\n1\n1\n8\n1\n");
        QVERIFY(w.soundObject);

        // Unsetting must undo everything arming did. It clears the label, makes the editor
        // writable again, and resets maxLevel to 1.0, which label_trigger then shows as "Max: 1".
        button(w)->click();
        QCOMPARE(w.alarm_state, 0);
        QCOMPARE(button(w)->text(), QStringLiteral("Set Alarm"));
        QVERIFY(!editor(w)->isReadOnly());
        QCOMPARE(testLabel(w)->text(), QString());
        QCOMPARE(w.maxLevel, 1.0);
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("label_trigger"))->text(),
            QStringLiteral("Max: 1"));
    }

    // With the wall clock running, the label steps through consecutive
    // seconds, each shown soon after its second began.
    void clockTicksOnConsecutiveSeconds()
    {
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        // The leading "@" lets the fake clock run on from this moment, unlike the fixed moments
        // that the other slots set.
        setWallClock("@2026-12-07 07:29:50");
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *label = w.findChild<QLabel *>(QStringLiteral("timeLabel"));
        QStringList shown { label->text() };
        QElapsedTimer watching;
        watching.start();
        // Polls every 5 ms for up to 6 s until three changes of the label are seen. Each change
        // must appear less than 300 ms into its second, or the message shows the late time.
        while (shown.size() < 4 && watching.elapsed() < 6000) {
            QTest::qWait(5);
            if (label->text() == shown.last())
                continue;
            const QTime now = QTime::currentTime();
            QVERIFY2(now.msec() < 300, qPrintable(now.toString(QStringLiteral("hh:mm:ss.zzz"))));
            shown.append(label->text());
        }
        QCOMPARE(shown.size(), 4);
        // Each pair of shown times must be exactly one second apart, so no second is skipped or
        // shown twice.
        for (int i = 1; i < shown.size(); ++i)
            QCOMPARE(QTime::fromString(shown[i - 1]).secsTo(QTime::fromString(shown[i])), 1);
    }

    void calibrationThenAlarmMoment()
    {
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        MainWindow w;
        arm(w, "2026-12-07 07:29:50", QTime(7, 30));
        tick(w, "2026-12-07 07:29:55");
        // At 07:29:55 the calibration moment has not come yet; one second later the level reading
        // starts.
        QVERIFY(!w.readLevel);
        tick(w, "2026-12-07 07:29:56");
        QVERIFY(w.readLevel);
        // The orientation at calibration is logged as a quoted string.
        QVERIFY(log().contains(QStringLiteral("\"Initial Orientation: 0\"")));
        QCOMPARE(w.alarm_state, 1);
        // The room is measured for three seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!w.readLevel, 4000);

        // After measuring, 07:29:59 is still before the alarm, so the window stays armed.
        tick(w, "2026-12-07 07:29:59");
        QCOMPARE(w.alarm_state, 1);
        tick(w, "2026-12-07 07:30:00");
        QCOMPARE(w.alarm_state, 3);
        QCOMPARE(button(w)->text(), QStringLiteral("Stop Alarm"));
        QCOMPARE(w.soundObject->fileName(), QStringLiteral("sounds/ringin.wav"));
        // Right after ringing starts, time_from_start is 2.2 and the ring timer steps every 200
        // ms.
        QCOMPARE(w.time_from_start, float(2.0f + 0.2));
        QCOMPARE(w.ringTimer->interval(), 200);

        button(w)->click();
        QCOMPARE(w.alarm_state, 0);
        QCOMPARE(button(w)->text(), QStringLiteral("Set Alarm"));
        // Stopping also stops the ring timer, so no pending step can restart the sound.
        QVERIFY(!w.ringTimer->isActive());
    }

    void lateOrSkippedTicksStillRing_data()
    {
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("rings");
        // The skipped second jumps over 07:30:00 entirely, and "held up a minute" arrives 70 s
        // late: both still ring. In "clock went back", arming at 07:31 for 07:30 and then seeing
        // 07:29 must not ring.
        QTest::newRow("skipped second") << QTime(7, 30) << QByteArray("2026-12-07 07:29:59")
                                        << QByteArray("2026-12-07 07:30:01") << true;
        QTest::newRow("held up a minute") << QTime(7, 30) << QByteArray("2026-12-07 07:29:58")
                                          << QByteArray("2026-12-07 07:31:10") << true;
        QTest::newRow("across midnight") << QTime(0, 0) << QByteArray("2026-12-07 23:59:59")
                                         << QByteArray("2026-12-08 00:00:02") << true;
        QTest::newRow("not yet") << QTime(7, 30) << QByteArray("2026-12-07 07:29:58")
                                 << QByteArray("2026-12-07 07:29:59") << false;
        QTest::newRow("clock went back") << QTime(7, 30) << QByteArray("2026-12-07 07:31:00")
                                         << QByteArray("2026-12-07 07:29:00") << false;
    }

    void lateOrSkippedTicksStillRing()
    {
        QFETCH(QTime, alarm);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(bool, rings);
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        MainWindow w;
        arm(w, before.constData(), alarm);
        tick(w, after.constData());
        // Any change from armed counts as the moment being reached, whether it ends in ringing (3)
        // or in a missed alarm (0).
        QCOMPARE(w.alarm_state != 1, rings);
        if (!rings) {
            // Once the clock runs forward again, the alarm still comes at its moment.
            tick(w, QByteArray(after.left(11) + alarm.toString().toLatin1()).constData());
            QCOMPARE(w.alarm_state, 3);
        }
    }

    // A phone's built-in output with its headphones as a port: an alarm not
    // heard there turns to the speaker port, one on the speaker stays, and
    // a speaker known to be unplugged is not turned to. Ports are described
    // as "name:type:available", the active one first.
    void speakerPortForTheRinging_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("turnTo");
        // The port types and availability values come from PulseAudio's constants, so the rows
        // match what a real sink reports.
        const QString speaker = QString::number(PA_DEVICE_PORT_TYPE_SPEAKER);
        const QString phones = QString::number(PA_DEVICE_PORT_TYPE_HEADPHONES);
        const QString unknown = QString::number(PA_DEVICE_PORT_TYPE_UNKNOWN);
        const QString yes = QString::number(PA_PORT_AVAILABLE_YES);
        const QString no = QString::number(PA_PORT_AVAILABLE_NO);
        // Rows in order: the active headphones by type turn to the speaker; the laptop's speaker
        // marked unavailable is passed over for one whose availability is unknown; the earpiece
        // turns to the speaker; an active speaker keeps its port, shown as an empty answer;
        // headphones without any speaker port, or no ports at all, also give an empty answer.
        QTest::newRow("phone's headphones by type") << QStringList {
            "[Out] Headphones:" + phones + ':' + yes, "[Out] Speaker:" + speaker + ':' + yes
        } << "[Out] Speaker";
        QTest::newRow("laptop's headphones by name, untyped")
            << QStringList { "analog-output-headphones:" + unknown + ':' + yes,
                   "analog-output-speaker:" + unknown + ':' + no,
                   "analog-output-speaker-2:" + unknown + ':' + unknown }
            << "analog-output-speaker-2";
        QTest::newRow("earpiece") << QStringList {
            "[Out] Earpiece:" + QString::number(PA_DEVICE_PORT_TYPE_EARPIECE) + ':' + yes,
            "[Out] Speaker:" + speaker + ':' + yes
        } << "[Out] Speaker";
        QTest::newRow("on the speaker already") << QStringList {
            "[Out] Speaker:" + speaker + ':' + yes, "[Out] Headphones:" + phones + ':' + yes
        } << "";
        QTest::newRow("headphones, no speaker") << QStringList {
            "analog-output-headphones:" + phones + ':' + yes, "analog-output-lineout:4:" + yes
        } << "";
        QTest::newRow("no ports") << QStringList {} << "";
    }

    void speakerPortForTheRinging()
    {
        QFETCH(QStringList, ports);
        QFETCH(QString, turnTo);
        // Builds a PulseAudio sink description by hand. names owns the bytes the name pointers
        // refer to, and infos is sized up front so that &infos[i] stays valid while pointers are
        // taken.
        std::vector<QByteArray> names;
        std::vector<pa_sink_port_info> infos(ports.size());
        std::vector<pa_sink_port_info *> pointers;
        for (int i = 0; i < ports.size(); ++i) {
            const QStringList fields = ports[i].split(QLatin1Char(':'));
            names.push_back(fields[0].toUtf8());
            infos[i].type = fields[1].toUInt();
            infos[i].available = fields[2].toInt();
        }
        // Names are pointed to only after every push_back, so no later growth of names can move
        // what the pointers see.
        for (size_t i = 0; i < infos.size(); ++i) {
            infos[i].name = names[i].constData();
            pointers.push_back(&infos[i]);
        }
        pa_sink_info sink {};
        sink.n_ports = uint32_t(pointers.size());
        sink.ports = pointers.data();
        // The active port is the first entry, as the rows list it. With no ports it is null, which
        // the "no ports" row covers.
        sink.active_port = pointers.empty() ? nullptr : pointers[0];
        // speakerPort returns the port to turn to, or an empty string to stay where it is.
        QCOMPARE(QString::fromStdString(AlarmVolume::speakerPort(&sink)), turnTo);
    }

    // When an alarm rings by the moment rules, the moments given in UTC:
    // a late alarm rings for ten minutes, and daylight saving time moves
    // nothing. Berlin skips 02:00 to 03:00 on 2025-03-30 and shows 02:00 to
    // 03:00 twice on 2025-10-26.
    void alarmMomentRules_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("now");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("next");
        // Worked rows: 07:35Z against a 07:30 alarm is five minutes late and Due, while 10:30Z is
        // Missed. In Berlin, 00:59:59Z is 01:59:59 winter time and 01:00Z is 03:00 summer time,
        // the first instant after the skipped 02:30. On the repeated night, 00:30Z is the first
        // 02:30 (UTC+2) and 01:30Z the second (UTC+1).
        const QByteArray utc("UTC");
        const QByteArray berlin("Europe/Berlin");
        const QTime half(7, 30);
        QTest::newRow("on time") << utc << half << "2026-12-07T07:29:59Z"
                                 << "2026-12-07T07:30:00Z" << int(AlarmSchedule::Due)
                                 << "2026-12-08T07:30:00Z";
        QTest::newRow("5 minutes late, back from a suspend")
            << utc << half << "2026-12-07T07:00:00Z"
            << "2026-12-07T07:35:00Z" << int(AlarmSchedule::Due) << "2026-12-08T07:30:00Z";
        QTest::newRow("3 hours late, back from a suspend")
            << utc << half << "2026-12-07T07:00:00Z"
            << "2026-12-07T10:30:00Z" << int(AlarmSchedule::Missed) << "2026-12-08T07:30:00Z";
        QTest::newRow("two days late")
            << utc << half << "2026-12-05T07:00:00Z"
            << "2026-12-07T07:31:00Z" << int(AlarmSchedule::Missed) << "2026-12-08T07:30:00Z";
        QTest::newRow("gap night: not before the gap")
            << berlin << QTime(2, 30) << "2025-03-30T00:59:58Z"
            << "2025-03-30T00:59:59Z" << int(AlarmSchedule::NotYet) << "2025-03-30T01:00:00Z";
        QTest::newRow("gap night: at 03:00")
            << berlin << QTime(2, 30) << "2025-03-30T00:59:59Z"
            << "2025-03-30T01:00:00Z" << int(AlarmSchedule::Due) << "2025-03-31T00:30:00Z";
        QTest::newRow("repeated night: the first 02:30")
            << berlin << QTime(2, 30) << "2025-10-26T00:29:59Z"
            << "2025-10-26T00:30:00Z" << int(AlarmSchedule::Due) << "2025-10-27T01:30:00Z";
        QTest::newRow("repeated night: set in the second pass, the second 02:30")
            << berlin << QTime(2, 30) << "2025-10-26T01:10:00Z"
            << "2025-10-26T01:30:00Z" << int(AlarmSchedule::Due) << "2025-10-27T01:30:00Z";
        QTest::newRow("repeated night: rung at the first, not again at the second")
            << berlin << QTime(2, 30) << "2025-10-26T00:30:00Z"
            << "2025-10-26T01:30:00Z" << int(AlarmSchedule::NotYet) << "2025-10-27T01:30:00Z";
    }

    void alarmMomentRules()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QTime, alarm);
        QFETCH(QString, since);
        QFETCH(QString, now);
        QFETCH(int, verdict);
        QFETCH(QString, next);
        // TZ is set and tzset called so QDateTime's local conversions use the row's zone. All
        // results are taken before TZ is restored, because a failing QCOMPARE returns from the
        // slot and would otherwise leave the zone changed for later slots.
        const QByteArray previous = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        const QDateTime from = QDateTime::fromString(since, Qt::ISODate);
        const QDateTime to = QDateTime::fromString(now, Qt::ISODate);
        const int reached = AlarmSchedule::reached(alarm, from, to);
        // next is converted to UTC so it can be compared with the UTC instants in the row,
        // whatever zone is in force.
        const QDateTime following = AlarmSchedule::next(alarm, to).toUTC();
        // A restart at `now` judges the moment it remembered alike.
        const QDateTime moment = AlarmSchedule::next(alarm, from);
        const int remembered = AlarmSchedule::remembered(moment, to);
        qputenv("TZ", previous);
        tzset();
        QCOMPARE(reached, verdict);
        QCOMPARE(following, QDateTime::fromString(next, Qt::ISODate));
        // Rows judged NotYet are left out of this check. The others must get the same verdict from
        // a restart as from the running clock.
        if (verdict != AlarmSchedule::NotYet)
            QCOMPARE(remembered, verdict);
    }

    // A remembered alarm keeps its time of day in the zone in force when
    // the program starts again, and a moment it already rang for stays rung.
    void resumedAlarm_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<int>("verdict");
        // New York row: 07:30Z is 02:30 local, and the 07:00 alarm resumes as 07:00 New York,
        // which is 12:00Z, so NotYet. Berlin row: 07:00Z is 08:00 local, and 07:00 Berlin is
        // 06:00Z, an hour behind, so Missed. The two repeated-night rows keep their own 02:30:
        // fifty minutes after the first it is Missed, and ten minutes before the second it is
        // NotYet.
        QTest::newRow("same zone, 5 minutes late")
            << QByteArray("UTC") << QTime(7, 30) << "2026-12-07T07:30:00Z"
            << "2026-12-07T07:35:00Z"
            << "2026-12-07T07:30:00Z" << int(AlarmSchedule::Due);
        QTest::newRow("set in Berlin, started in New York at 02:30")
            << QByteArray("America/New_York") << QTime(7, 0) << "2026-12-07T06:00:00Z"
            << "2026-12-07T07:30:00Z"
            << "2026-12-07T12:00:00Z" << int(AlarmSchedule::NotYet);
        QTest::newRow("set in New York, started in Berlin at 08:00")
            << QByteArray("Europe/Berlin") << QTime(7, 0) << "2026-12-07T12:00:00Z"
            << "2026-12-07T07:00:00Z"
            << "2026-12-07T06:00:00Z" << int(AlarmSchedule::Missed);
        QTest::newRow("repeated night: crashed while the first 02:30 rang")
            << QByteArray("Europe/Berlin") << QTime(2, 30) << "2025-10-26T00:30:00Z"
            << "2025-10-26T01:20:00Z"
            << "2025-10-26T00:30:00Z" << int(AlarmSchedule::Missed);
        QTest::newRow("repeated night: set for the second 02:30")
            << QByteArray("Europe/Berlin") << QTime(2, 30) << "2025-10-26T01:30:00Z"
            << "2025-10-26T01:20:00Z"
            << "2025-10-26T01:30:00Z" << int(AlarmSchedule::NotYet);
    }

    void resumedAlarm()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QTime, alarm);
        QFETCH(QString, remembered);
        QFETCH(QString, now);
        QFETCH(QString, moment);
        QFETCH(int, verdict);
        const QByteArray previous = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        // resumed rebuilds the moment from the alarm's time of day in the zone in force now,
        // taking the remembered instant into account.
        const QDateTime resumed
            = AlarmSchedule::resumed(alarm, QDateTime::fromString(remembered, Qt::ISODate));
        const int judged
            = AlarmSchedule::remembered(resumed, QDateTime::fromString(now, Qt::ISODate));
        // A local time is the instant it stands for only in its own zone.
        const QDateTime instant = resumed.toUTC();
        // Restored before comparing, for the same reason as in alarmMomentRules.
        qputenv("TZ", previous);
        tzset();
        QCOMPARE(instant, QDateTime::fromString(moment, Qt::ISODate));
        QCOMPARE(judged, verdict);
    }

    // The phone slept through its alarm and was not woken: back hours
    // later, it does not ring, but tells of the missed alarm and forgets it.
    void longMissedAlarmIsToldOfNotRung()
    {
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        MainWindow w;
        // Arming records the alarm in the remembered-alarm file, which a restart would read back.
        arm(w, "2026-12-07 07:00:00", QTime(7, 30));
        QVERIFY(QFile::exists(MainWindow::rememberedAlarmFile()));
        // 10:30 is three hours past the 07:30 moment, which is well beyond the late window, so the
        // alarm is told of and forgotten instead of rung.
        tick(w, "2026-12-07 10:30:00");
        QCOMPARE(w.alarm_state, 0);
        QCOMPARE(button(w)->text(), QStringLiteral("Set Alarm"));
        QVERIFY(log().contains(QStringLiteral("Missed alarm 07:30")));
        QVERIFY(!QFile::exists(MainWindow::rememberedAlarmFile()));
    }

    // Started again unseen, as at login, seconds before a remembered alarm:
    // the clock looks at once, and the room is measured before it rings.
    // A month ahead, so that the wake-up timer, which keeps the real clock,
    // cannot tick for it.
    void restartJustBeforeTheAlarmMeasuresTheRoom()
    {
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        const QDate day = QDate::currentDate().addDays(30);
        const QByteArray date = day.toString(Qt::ISODate).toLatin1();
        writeFile(MainWindow::rememberedAlarmFile(),
            QByteArray::number(QDateTime(day, QTime(7, 30)).toSecsSinceEpoch()) + " 07:30:00\n");
        setWallClock((date + " 07:29:50").constData());
        MainWindow w;
        // With the remembered alarm and a clock ten seconds before it, starting must rearm at
        // once.
        w.start(true);
        QCOMPARE(w.alarm_state, 1);
        setWallClock((date + " 07:29:56").constData());
        // No tick is given here: the window's own clock must notice 07:29:56 and start measuring
        // within 2.5 s.
        QTRY_VERIFY_WITH_TIMEOUT(w.readLevel, 2500);
        QCOMPARE(w.alarm_state, 1);
        // Disarms, so nothing rings after the slot ends.
        button(w)->click();
    }

    void ringingCycleWithPausesAndBreak()
    {
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        MainWindow w;
        ring(w);

        // Polled every 100 ms until the play ends, then a 2 s pause.
        QTRY_COMPARE_WITH_TIMEOUT(w.alarm_state, 2, longestPlayMs<MainWindow>());
        // The pause between plays is 2000 ms.
        QCOMPARE(w.ringTimer->interval(), 2000);
        // The bounds say time_from_start has grown past its 2.2 start while the play was polled,
        // but by no more than the longest play plus the pause.
        QVERIFY(w.time_from_start > 4.2f);
        QVERIFY(w.time_from_start < 2.2f + longestPlayMs<MainWindow>() / 1000.0f + 2.0f);
        const float afterFirst = w.time_from_start;
        QTRY_COMPARE_WITH_TIMEOUT(w.alarm_state, 3, 3000);
        // Each new play adds 0.2 to time_from_start as it starts.
        QCOMPARE(w.time_from_start, float(afterFirst + 0.2));
        QCOMPARE(button(w)->text(), QStringLiteral("Stop Alarm"));

        // About a minute of ringing earns a one-minute break.
        w.time_from_start = 57.5f;
        QTRY_COMPARE_WITH_TIMEOUT(w.alarm_state, 2, longestPlayMs<MainWindow>());
        QCOMPARE(w.time_from_start, 0.0f);
        QCOMPARE(w.ringTimer->interval(), 60000);
        QVERIFY(w.ringTimer->isActive());

        // Stopped during the break, set again: the left-over step must not ring.
        button(w)->click();
        QVERIFY(!w.ringTimer->isActive());
        // Rearming for 07:45 must not revive the 60000 ms step that was stopped. The 100 ms wait
        // gives a stray step time to show.
        arm(w, "2026-12-07 07:30:10", QTime(7, 45));
        QVERIFY(!w.ringTimer->isActive());
        QTest::qWait(100);
        QCOMPARE(w.alarm_state, 1);
        tick(w, "2026-12-07 07:45:00");
        QCOMPARE(w.alarm_state, 3);
    }

    void stopDuringPlayAndPause()
    {
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        MainWindow w;
        arm(w, "2026-12-07 07:29:58", QTime(7, 30));
        tick(w, "2026-12-07 07:30:00");
        // 300 ms into the play the sound is still going, so the click tests stopping mid-play.
        QTest::qWait(300);
        QCOMPARE(w.alarm_state, 3);
        QVERIFY(!w.soundObject->isFinished());
        button(w)->click();
        QCOMPARE(w.alarm_state, 0);
        QTRY_VERIFY(w.soundObject->isFinished());
        // playAlarm called directly after a stop must do nothing: it neither rings nor starts the
        // timer.
        w.playAlarm();
        QCOMPARE(w.alarm_state, 0);
        QVERIFY(!w.ringTimer->isActive());

        arm(w, "2026-12-07 07:30:05", QTime(7, 31));
        tick(w, "2026-12-07 07:31:00");
        // The second alarm is stopped during its pause. The wait of 2200 ms outlasts the 2000 ms
        // pause, so a leftover step would have rung by then.
        QTRY_COMPARE_WITH_TIMEOUT(w.alarm_state, 2, longestPlayMs<MainWindow>());
        button(w)->click();
        QCOMPARE(w.alarm_state, 0);
        QCOMPARE(button(w)->text(), QStringLiteral("Set Alarm"));
        QTest::qWait(2200);
        QCOMPARE(w.alarm_state, 0);
    }

    void missingSoundRingsBuiltinWithoutChooser()
    {
        WorkDir dir;
        // The configured sound is a copy that gets deleted after arming, so it vanishes between
        // arming and ringing.
        writeFile(QStringLiteral("mine.wav"), readFile(QStringLiteral("sounds/ringin.wav")));
        writeConf(QStringLiteral("mine.wav"));
        MainWindow w;
        arm(w, "2026-12-07 07:29:58", QTime(7, 30));
        QFile::remove(QStringLiteral("mine.wav"));
        // No chooser may hold up the alarm: fail the test if one opens.
        bool chooserOpened = false;
        // Checks every 10 ms for a modal file dialog, records it and rejects it, so the test
        // cannot hang on a dialog.
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                chooserOpened = true;
                dialog->reject();
            }
        });
        watch.start(10);
        tick(w, "2026-12-07 07:30:00");
        QVERIFY(!chooserOpened);
        QCOMPARE(w.alarm_state, 3);
        // Ringing falls back to the sound built into the program as a resource.
        QCOMPARE(w.soundObject->fileName(), QStringLiteral(":/sounds/warning.wav"));
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        QVERIFY(log().contains(QStringLiteral("\"Music directory: ") + music + QLatin1Char('"')));
        // The stored sound is rewritten to the same file name inside the music location that was
        // logged.
        QCOMPARE(storedSound(), music + QStringLiteral("/mine.wav"));
    }

    // The drills stop the alarm by the button, and by moving the phone
    // (through Qt's file-driven sensors).
    void stopMeans(const QString &motion)
    {
        // Adds a motion column with two rows: an empty value for stopping by the button, and the
        // caller's accelerometer reading for stopping by motion.
        QTest::addColumn<QString>("motion");
        QTest::newRow("button") << QString();
        QTest::newRow("motion") << motion;
    }

    void undecodableSoundRingsBuiltin_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // Rows: plain text, a wave file with a broken header, a real file cut to its first 30000
        // bytes, the endless /dev/zero, and a 2 GB file. The last two have empty content, so they
        // are not written here.
        QTest::newRow("text file") << "bad.wav" << QByteArray("this is not a sound\n");
        QTest::newRow("broken header")
            << "bad.wav" << QByteArray("RIFF\x10\x00\x00\x00WAVEfmt garbage", 24);
        QTest::newRow("cut short")
            << "bad.wav"
            << readFile(QStringLiteral(ALARMCLOCK_SOURCE_DIR "/sounds/ringin.wav")).left(30000);
        QTest::newRow("endless") << "/dev/zero" << QByteArray();
        QTest::newRow("2 GB") << "huge.wav" << QByteArray();
    }

    void undecodableSoundRingsBuiltin()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        WorkDir dir;
        // Empty content means either an existing absolute path such as /dev/zero, used as it is,
        // or the 2 GB file built below.
        if (!content.isEmpty()) {
            writeFile(name, content);
        } else if (!name.startsWith(QLatin1Char('/'))) {
            // A real wave header in front of two gigabytes (sparse on disk).
            QFile huge(name);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // The first 44 bytes of the real file make up a canonical wave header, and resize
            // extends the file to 2 GiB without writing the data.
            huge.write(readFile(QStringLiteral("sounds/ringin.wav")).left(44));
            QVERIFY(huge.resize(2LL * 1024 * 1024 * 1024));
        }
        writeConf(name);
        MainWindow w;
        ring(w);
        // The fallback to the built-in sound may come only after a failed load, so it is waited
        // for up to 8 s.
        QTRY_COMPARE_WITH_TIMEOUT(
            w.soundObject->fileName(), QStringLiteral(":/sounds/warning.wav"), 8000);
        // Unlike a missing file, an undecodable one stays configured.
        QCOMPARE(storedSound(), name);
        QCOMPARE(w.alarm_state, 3);
        QTRY_COMPARE_WITH_TIMEOUT(w.alarm_state, 2, longestPlayMs<MainWindow>());
        // 300 * 1024 KiB is 300 MiB: a process that read the 2 GB or endless file whole would be
        // far past this.
        QVERIFY2(residentKiB() < 300 * 1024, qPrintable(QString::number(residentKiB())));
    }

    // A file plays at its own rate: a slow one (8-bit, 2000 Hz) is not cut
    // short and started again while it is still heard.
    void slowFilePlaysToItsEnd()
    {
        REQUIRE_SOUND_SERVER();
        WorkDir dir;
        QProcess sox;
        // Writes an 8 s, 440 Hz sine at 2000 samples per second, mono, 8-bit unsigned.
        sox.start(QStringLiteral("sox"),
            { "-n", "-r", "2000", "-b", "8", "-e", "unsigned-integer", "-c", "1", "slow.wav",
                "synth", "8", "sine", "440", "vol", "0.5" });
        QVERIFY(sox.waitForFinished() && sox.exitCode() == 0);
        writeConf(QStringLiteral("slow.wav"));
        MainWindow w;
        ring(w);
        QCOMPARE(w.soundObject->fileName(), QStringLiteral("slow.wav"));
        // At 7.5 s the 8 s file is still playing, so the window must still be ringing. The pause
        // must then follow within 5 s.
        QTest::qWait(7500);
        QCOMPARE(w.alarm_state, 3);
        QTRY_COMPARE_WITH_TIMEOUT(w.alarm_state, 2, 5000);
        button(w)->click();
    }

    void manySetsAndAlarmsStayBounded_data()
    {
        QTest::addColumn<bool>("soundServer");
        QTest::newRow("sound server") << true;
        QTest::newRow("no sound server") << false;
    }

    // Sounds that never load, as without a sound server, must be released too.
    void manySetsAndAlarmsStayBounded()
    {
        QFETCH(bool, soundServer);
        if (soundServer) {
            REQUIRE_SOUND_SERVER();
        } else if (!qEnvironmentVariableIsSet("ALARMCLOCK_NO_SOUND_SERVER")) {
            QTemporaryDir runtime;
            QVERIFY_CHILD(runSelf(withoutSoundServer(runtime),
                { QStringLiteral("manySetsAndAlarmsStayBounded:no sound server") }, 240000));
            return;
        }
        WorkDir dir;
        writeConf(QStringLiteral("sounds/ringin.wav"));
        MainWindow w;
        tick(w, "2026-12-07 06:00:00");
        // Each round sets and unsets once. Every 50 rounds, queued events are handled so they do
        // not all pile up until the end.
        auto setAndUnset = [&](int times) {
            for (int i = 0; i < times; ++i) {
                button(w)->click();
                button(w)->click();
                if (i % 50 == 0)
                    QCoreApplication::processEvents();
            }
            QTest::qWait(200);
        };
        // Only a plain build can tell how memory grows: AddressSanitizer holds
        // freed memory back. It looks at every use of memory instead, which
        // a tenth of the rounds shows as well as all of them.
#ifdef ALARMCLOCK_SANITIZE
        const int rounds = 1000;
#else
        const int rounds = 10000;
#endif
        // 200 warm-up rounds come before the baseline, so first-time allocations do not count as
        // growth.
        setAndUnset(200);
        const qint64 before = residentKiB();
        setAndUnset(rounds);
        const qint64 afterClicks = residentKiB();

        QByteArray day("2026-12-08 07:29:58");
        for (int i = 0; i < rounds / 100; ++i) {
            // Index 9 is the day's last digit, so successive alarms alternate between two days.
            day[9] = char('8' + i % 2);
            arm(w, day.constData(), QTime(7, 30));
            tick(w, QByteArray(day.left(11) + "07:30:00").constData());
            QCOMPARE(w.alarm_state, 3);
            QTest::qWait(10);
            button(w)->click();
            QCOMPARE(w.alarm_state, 0);
        }
        // Sounds that never loaded are released once the load grace is over.
        QTest::qWait(MainWindow::loadGraceMs + 1000);
        const qint64 after = residentKiB();
        fprintf(stderr,
            "resident memory: %lld KiB before, %lld KiB after %d set and unset, %lld KiB "
            "after %d alarms\n",
            before, afterClicks, rounds, after, rounds / 100);
#ifndef ALARMCLOCK_SANITIZE
        // Growth over all the rounds must stay under 8 MiB, measured in KiB.
        QVERIFY2(after - before < 8 * 1024, qPrintable(QString::number(after - before)));
#endif
        // Nothing rings on its own afterwards.
        QCOMPARE(w.alarm_state, 0);
        QVERIFY(!w.ringTimer->isActive());
        QCOMPARE(button(w)->text(), QStringLiteral("Set Alarm"));
    }

    void noSoundServerAtStart_data()
    {
        // Reverses the sign of the face-up z reading.
        stopMeans(QStringLiteral("0,0,9.8"));
    }

    void noSoundServerAtStart()
    {
        QFETCH(QString, motion);
        QTemporaryDir runtime;
        // The child ringing without a server must pass its drill, whichever way the alarm is
        // stopped.
        QVERIFY_CHILD(runDrill(withoutSoundServer(runtime), motion));
    }

    void soundServerDiesWhileRinging_data()
    {
        // A large x reading on top of the face-up z reading.
        stopMeans(QStringLiteral("-60,0,-9.8"));
    }

    void soundServerDiesWhileRinging()
    {
        QFETCH(QString, motion);
        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // Without PULSE_SERVER, the server and the child both use the socket in the private
        // runtime directory.
        env.remove(QStringLiteral("PULSE_SERVER"));
        QProcess server;
        server.setProcessEnvironment(env);
        // A private server with a null sink named speaker, which keeps running when idle so that
        // only the kill ends it.
        server.start(QStringLiteral("pulseaudio"),
            { "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                "--load=module-native-protocol-unix",
                "--load=module-null-sink sink_name=speaker" });
        REQUIRE_PREREQUISITE(server.waitForStarted(), "pulseaudio (package pulseaudio)");
        // The child may start only once the server's socket exists.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(runtime.path() + QStringLiteral("/pulse/native")), 10000);
        env.insert(QStringLiteral("DRILL_KILL_PID"), QString::number(server.processId()));
        QVERIFY_CHILD(runDrill(env, motion));
        // The child has killed the server by now, and waiting reaps the process.
        server.waitForFinished(1000);
    }

    void chooserPicksOrCancels()
    {
        WorkDir dir;
        writeFile(QStringLiteral("picked.wav"), readFile(QStringLiteral("sounds/ringin.wav")));
        // An absolute path that does not exist, so arming opens the chooser.
        const QString absent = dir.path() + QStringLiteral("/gone.wav");
        writeConf(absent);
        MainWindow w;
        auto *list = w.findChild<QComboBox *>(QStringLiteral("soundComboBox"));
        const int items = list->count();

        // An absolute name is kept as it is, and cancelling changes nothing.
        const int seen = choosersSeen();
        // An empty answer cancels the next chooser. Exactly one chooser must open, and the stored
        // sound and the list stay as they were.
        answerChooser(QString());
        arm(w, "2026-12-07 07:00:00", QTime(7, 30));
        QCOMPARE(choosersSeen(), seen + 1);
        QCOMPARE(storedSound(), absent);
        QCOMPARE(list->count(), items);

        // Unsets, and clears the log so the check below sees only the second arming.
        button(w)->click();
        log().clear();
        const QString picked = dir.path() + QStringLiteral("/picked.wav");
        // Picking a file stores it, adds it to the list as the current item, and loads it into the
        // sound object.
        answerChooser(picked);
        arm(w, "2026-12-07 07:00:05", QTime(7, 30));
        QCOMPARE(storedSound(), picked);
        QCOMPARE(list->count(), items + 1);
        QCOMPARE(list->currentText(), picked);
        QCOMPARE(w.soundObject->fileName(), picked);
        QVERIFY(log().contains(QLatin1Char('"') + picked + QLatin1Char('"')));
    }

    void speakerCarriesTheAlarm_data()
    {
        QTest::addColumn<bool>("fileBeside");
        QTest::addColumn<QString>("played");
        QTest::newRow("file beside") << true << "sounds/warning.wav";
        QTest::newRow("built into the program") << false << ":/sounds/warning.wav";
    }

    // A built-in name plays the file of that name in the working directory,
    // or else the copy built into the program: no music folder, no chooser.
    void speakerCarriesTheAlarm()
    {
        QFETCH(bool, fileBeside);
        QFETCH(QString, played);
        REQUIRE_SOUND_SERVER();
        // The row decides whether the working directory holds sounds/warning.wav, which sets the
        // name expected in played.
        WorkDir dir(fileBeside);
        writeConf(QStringLiteral("sounds/warning.wav"));
        MainWindow w;
        QTimer watch;
        // Rejects any file dialog at once, so one that opened would not hold up the test.
        connect(&watch, &QTimer::timeout, [] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        watch.start(10);
        arm(w, "2026-12-07 07:29:58", QTime(7, 30));
        QVERIFY(log().filter(QStringLiteral("Music directory")).isEmpty());
        QCOMPARE(storedSound(), QStringLiteral("sounds/warning.wav"));
        // Before the alarm the speaker stays silent, during it the peak rises above 0.3, and 300
        // ms after stopping it is silent again.
        QVERIFY(speakerPeak(500) < 0.01);
        tick(w, "2026-12-07 07:30:00");
        QCOMPARE(w.soundObject->fileName(), played);
        QVERIFY(speakerPeak(1200) > 0.3);
        // The sound must really have loaded, not merely be attempted.
        QCOMPARE(effectStatus(w.soundObject), int(QSoundEffect::Ready));
        button(w)->click();
        QTest::qWait(300);
        QVERIFY(speakerPeak(2500) < 0.01);
    }
};

int main(int argc, char **argv)
{
    // The widgets need a QApplication before any test object exists.
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--sound-drill") == 0) {
        TestSoundDrill drill;
        // Passing only argv[0] keeps the drill flag from reaching Qt Test as an unknown option.
        return runTests(drill, 1, argv);
    }
    TestAlarmClock test;
    // The full arguments let a "slot:row" name select what to run, as the rerun in
    // manySetsAndAlarmsStayBounded does.
    return runTests(test, argc, argv);
}
#include "tst_alarmclock.moc"
