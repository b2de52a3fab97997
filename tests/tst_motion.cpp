/*
 * Checks that a ringing alarm in MainWindow is stopped by shaking or turning the phone over, and
 * by nothing else. TestMotion runs in this process: one Hardware factory is registered as the
 * default backend for both sensor types, and each test pushes readings through the backends the
 * window's sensors were given. TestIioSensors and TestFileSensors run in child processes that main
 * starts by the first argument, so the program's IIO backend or Qt's file-driven accelerometer is
 * used in place of the test hardware. Every test writes alarm.conf in a WorkDir and drives the
 * fake wall clock. Each test arms for 07:30 at 07:29:50, lets the calibration at 07:29:56 record
 * how the phone lies, and rings at 07:30:00.
 */
#include "audiocapture.h"
#include "iioaccelerometer.h"
#include "mainwindow.h"
#include "motionstop.h"
#include "testsupport.h"

#include <QAccelerometer>
#include <QApplication>
#include <QLabel>
#include <QOrientationSensor>
#include <QProcess>
#include <QPushButton>
#include <QSensorBackend>
#include <QSensorBackendFactory>
#include <QSensorManager>
#include <QSound>
#include <QTimeEdit>
#include <QtTest>

using namespace TestSupport;

namespace {

// Stands in for the phone's motion hardware: the test hands out readings.
class AccelerometerBackend : public QSensorBackend {
public:
    // setReading makes the member reading the sensor's reading object, so push changes it in place
    // before announcing it.
    explicit AccelerometerBackend(QSensor *sensor)
        : QSensorBackend(sensor)
    {
        setReading<QAccelerometerReading>(&reading);
    }
    // Nothing is polled; readings arrive only through push.
    void start() override { }
    void stop() override { }
    void push(qreal x, qreal y, qreal z)
    {
        reading.setX(x);
        reading.setY(y);
        reading.setZ(z);
        // The timestamp rises by one on each push, so repeated identical values still carry
        // distinct, increasing timestamps.
        reading.setTimestamp(reading.timestamp() + 1);
        // The tests check the window right after push returns, so they rely on the reading being
        // handled within this call.
        newReadingAvailable();
    }
    QAccelerometerReading reading;
};

// The orientation counterpart of AccelerometerBackend. push casts any int to an Orientation; the
// tests use 0 to 6.
class OrientationBackend : public QSensorBackend {
public:
    explicit OrientationBackend(QSensor *sensor)
        : QSensorBackend(sensor)
    {
        setReading<QOrientationReading>(&reading);
    }
    void start() override { }
    void stop() override { }
    void push(int orientation)
    {
        reading.setOrientation(QOrientationReading::Orientation(orientation));
        reading.setTimestamp(reading.timestamp() + 1);
        newReadingAvailable();
    }
    QOrientationReading reading;
};

// One factory serves both registered types and remembers the backend it made last for each. A new
// MainWindow creates new sensors, so the pointers then lead to that window's backends.
struct Hardware : QSensorBackendFactory {
    QSensorBackend *createBackend(QSensor *sensor) override
    {
        if (sensor->type() == QAccelerometer::type)
            return accelerometer = new AccelerometerBackend(sensor);
        // Any type other than the accelerometer gets an orientation backend; only these two types
        // are registered with this factory.
        return orientation = new OrientationBackend(sensor);
    }
    AccelerometerBackend *accelerometer = nullptr;
    OrientationBackend *orientation = nullptr;
};

// A function-local static, so the factory registered in initTestCase stays at one address for the
// whole process.
Hardware &hardware()
{
    static Hardware instance;
    return instance;
}

// Writes, one per line: the sound path, the alarm time, a 0, the shake switch, the sensitivity and
// the flip switch. writeConf(8) ends the file with "1\n8\n1\n".
void writeConf(int sensitivity, bool shake = true, bool flip = true)
{
    writeFile(QStringLiteral("alarm.conf"),
        "sounds/ringin.wav\n07:30:00\n0\n" + QByteArray(shake ? "1" : "0") + '\n'
            + QByteArray::number(sensitivity) + '\n' + (flip ? "1" : "0") + '\n');
}

// Counts every stop line in the captured log, so a second stop by any means would make it 2.
int stops()
{
    return log().filter(QStringLiteral("alarm stopped by")).size();
}

} // namespace

class TestMotion : public QObject {
    Q_OBJECT

private:
    // Looked up by object name on each call, so it always finds the current window's label.
    QLabel *testLabel(MainWindow &w) { return w.findChild<QLabel *>(QStringLiteral("testLabel")); }
    QPushButton *button(MainWindow &w)
    {
        return w.findChild<QPushButton *>(QStringLiteral("bsetAlarm"));
    }

    // Sets the fake time first, then has the window read its clock at once instead of waiting for
    // its own timer.
    void tick(MainWindow &w, const char *when)
    {
        setWallClock(when);
        w.startClock();
    }

    // Ten seconds before 07:30, so the calibration at 07:29:56 and the ring at 07:30:00 both still
    // lie ahead.
    void arm(MainWindow &w)
    {
        tick(w, "2026-12-07 07:29:50");
        w.findChild<QTimeEdit *>()->setTime(QTime(7, 30));
        button(w)->click();
    }

    // Arms, lets the calibration moment record how the phone lies, and rings.
    void ring(MainWindow &w, int lying = 5)
    {
        // Arming first; the orientation pushed next is the one the calibration moment sees.
        arm(w);
        hardware().orientation->push(lying);
        tick(w, "2026-12-07 07:29:56");
        // alarm_state 3 is what every test here treats as ringing.
        tick(w, "2026-12-07 07:30:00");
        QCOMPARE(w.alarm_state, 3);
    }

private slots:
    void initTestCase()
    {
        // The ring and calibration moments come only from setWallClock, so nothing here can run
        // without the fake clock.
        REQUIRE_FAKE_CLOCK();
        // Both registrations use the same factory, and the defaults below are set before any
        // MainWindow exists, so the window's sensors get these backends rather than real ones.
        QSensorManager::registerBackend(QAccelerometer::type, "test.accelerometer", &hardware());
        QSensorManager::registerBackend(QOrientationSensor::type, "test.orientation", &hardware());
        QSensorManager::setDefaultBackend(QAccelerometer::type, "test.accelerometer");
        QSensorManager::setDefaultBackend(QOrientationSensor::type, "test.orientation");
    }

    // A fresh log per test, which is what lets stops() expect exactly 0 or 1.
    void init() { captureLog(); }

    // The phone lies still (gravity on z, a little noise), then one reading
    // comes: a shake is how far it is from the phone at rest, and more than
    // five times the sensitivity stops the alarm.
    void shakeAgainstSensitivity_data()
    {
        // Each axis is compared with its rest value; the row names show the difference is rounded
        // to a whole number first. With sensitivity 2 the limit is 10: 20.3 - 9.8 = 10.5 counts as
        // 11, and -10.6 counts as -11, so both stop. With 8 the limit is 40: 40.4 counts as 40,
        // which is not above it.
        QTest::addColumn<int>("sensitivity");
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qreal>("y");
        QTest::addColumn<qreal>("z");
        QTest::addColumn<bool>("stops");
        QTest::newRow("1: lying still") << 1 << 0.2 << 0.3 << 9.6 << false;
        QTest::newRow("1: shaken") << 1 << 6.0 << 0.0 << 9.8 << true;
        // A stored 0 behaves like 1, giving a limit of 5, which y = -6 exceeds.
        QTest::newRow("0 stored counts as 1: lying still") << 0 << 0.2 << 0.0 << 9.8 << false;
        QTest::newRow("0 stored counts as 1: shaken") << 0 << 0.0 << -6.0 << 9.8 << true;
        QTest::newRow("2: lying still") << 2 << 0.2 << 0.3 << 9.8 << false;
        QTest::newRow("2: 10.5 off rest rounds up") << 2 << 0.0 << 0.0 << 20.3 << true;
        QTest::newRow("2: -10.6 off rest rounds down") << 2 << 0.0 << -10.6 << 9.8 << true;
        QTest::newRow("8: lying still") << 8 << 0.1 << 0.0 << 9.9 << false;
        QTest::newRow("8: 40.4 is not above 40") << 8 << 40.4 << 0.0 << 9.8 << false;
        QTest::newRow("8: x beyond") << 8 << -40.6 << 0.0 << 9.8 << true;
        // x and y stay near rest; z is 55 - 9.8 = 45.2 off, above 40.
        QTest::newRow("8: only z beyond") << 8 << 1.0 << 2.0 << 55.0 << true;
    }

    void shakeAgainstSensitivity()
    {
        QFETCH(int, sensitivity);
        QFETCH(qreal, x);
        QFETCH(qreal, y);
        QFETCH(qreal, z);
        QFETCH(bool, stops);
        WorkDir dir;
        writeConf(sensitivity);
        MainWindow w;
        // A reading at rest before arming, so the window already has a rest position when the
        // alarm starts.
        hardware().accelerometer->push(0.0, 0.0, 9.8);
        ring(w);
        // Twenty readings at rest while ringing must not stop the alarm, and they fix the rest
        // position the final reading is measured from.
        for (int i = 0; i < 20; ++i)
            hardware().accelerometer->push(0.0, 0.0, 9.8);
        QCOMPARE(w.alarm_state, 3);
        hardware().accelerometer->push(x, y, z);
        // The window keeps the raw axes of the last reading whatever it decides.
        QCOMPARE(w.motion->x(), x);
        QCOMPARE(w.motion->z(), z);
        QCOMPARE(w.alarm_state == 0, stops);
        QCOMPARE(::stops(), stops ? 1 : 0);
        if (stops) {
            QVERIFY(log().contains(QStringLiteral("alarm stopped by shake")));
            // On a stop the window goes back to idle: label cleared, button relabelled, time
            // editable again, and the sound finishes, which QTRY waits for.
            QCOMPARE(testLabel(w)->text(), QString());
            QCOMPARE(button(w)->text(), QStringLiteral("Set Alarm"));
            QVERIFY(!w.findChild<QTimeEdit *>()->isReadOnly());
            QTRY_VERIFY(w.soundObject->isFinished());
            // A flip right after finds nothing left to stop.
            hardware().orientation->push(6);
            QCOMPARE(::stops(), 1);
            QCOMPARE(testLabel(w)->text(), QStringLiteral("6"));
        } else {
            // When nothing stopped, the label still shows the sensitivity. The click then ends the
            // ringing by hand before w goes.
            QCOMPARE(testLabel(w)->text(), QString::number(sensitivity));
            button(w)->click();
        }
    }

    void flipToTheOppositeSide_data()
    {
        // reference is how the phone lies at calibration, ignored are orientations that must not
        // stop it (including the reference itself and 0), and opposite is the one that must.
        // Opposites pair 1 with 2, 3 with 4 and 5 with 6.
        QTest::addColumn<int>("reference");
        QTest::addColumn<QList<int>>("ignored");
        QTest::addColumn<int>("opposite");
        QTest::newRow("face up") << 5 << QList<int>({ 0, 1, 2, 3, 4, 5 }) << 6;
        QTest::newRow("top down") << 2 << QList<int>({ 0, 2, 3, 4, 5, 6 }) << 1;
        QTest::newRow("left up") << 3 << QList<int>({ 0, 1, 2, 3, 5, 6 }) << 4;
        // An undefined calibration has no opposite, so -1 marks that nothing stops the alarm.
        QTest::newRow("undefined") << 0 << QList<int>({ 0, 1, 2, 3, 4, 5, 6 }) << -1;
    }

    void flipToTheOppositeSide()
    {
        QFETCH(int, reference);
        QFETCH(QList<int>, ignored);
        QFETCH(int, opposite);
        WorkDir dir;
        writeConf(8);
        MainWindow w;
        ring(w, reference);
        // The calibration logs the orientation it recorded, quoted as a string.
        QVERIFY(log().contains(QStringLiteral("\"Initial Orientation: %1\"").arg(reference)));
        for (int orientation : ignored) {
            hardware().orientation->push(orientation);
            // The label tracks every orientation reading, whether or not it stops anything.
            QCOMPARE(testLabel(w)->text(), QString::number(orientation));
        }
        // Either state counts as not stopped.
        QCOMPARE(w.alarm_state == 3 || w.alarm_state == 2, true);
        if (opposite < 0)
            return;
        hardware().orientation->push(opposite);
        QCOMPARE(w.alarm_state, 0);
        QVERIFY(log().contains(QStringLiteral("alarm stopped by flip")));
        // A shake far above the limit after the flip stop must not log a second stop.
        hardware().accelerometer->push(60, 0, 0);
        QCOMPARE(::stops(), 1);
    }

    void motionStopsOnlyARingingAlarm()
    {
        WorkDir dir;
        writeConf(1);
        MainWindow w;
        // Before arming, a shake and a flip from face up to face down must both be ignored, even
        // after noteLie.
        hardware().orientation->push(5);
        w.motion->noteLie();
        hardware().accelerometer->push(60, 60, 60);
        hardware().orientation->push(6);
        arm(w);
        // After arming but before ringing, a shake, then a flip to the opposite of what the
        // calibration at 07:29:56 saw, are also ignored.
        hardware().accelerometer->push(60, 60, 60);
        hardware().orientation->push(5);
        tick(w, "2026-12-07 07:29:56");
        hardware().orientation->push(6);
        // Still armed (state 1), never ringing, and no stop logged. The click ends it before w
        // goes.
        QCOMPARE(w.alarm_state, 1);
        QCOMPARE(stops(), 0);
        button(w)->click();
    }

    void switchedOffRulesStillRecordReadings()
    {
        WorkDir dir;
        // Shake and flip both switched off in alarm.conf.
        writeConf(1, false, false);
        MainWindow w;
        ring(w, 5);
        // x is 70 off rest, far beyond the limit of 5. The reading is still stored but stops
        // nothing.
        hardware().accelerometer->push(70, -3.5, 9.8);
        QCOMPARE(w.motion->x(), 70.0);
        QCOMPARE(w.motion->y(), -3.5);
        hardware().orientation->push(6);
        QCOMPARE(testLabel(w)->text(), QStringLiteral("6"));
        QCOMPARE(w.alarm_state == 2 || w.alarm_state == 3, true);
        button(w)->click();
    }

    void fileDrivenSensorsStopTheAlarm_data()
    {
        // motion is what the child writes to its accelerometer file once ringing; "remove" deletes
        // the file. message is what its output must contain.
        QTest::addColumn<QByteArray>("motion");
        QTest::addColumn<QString>("message");
        QTest::newRow("shaken") << QByteArray("-60,0,-9.8") << "alarm stopped by shake";
        // The file starts at rest as 0,0,-9.8, so the opposite z sign is the phone turned over.
        QTest::newRow("turned over") << QByteArray("0,0,9.8") << "alarm stopped by flip";
        // A broken sensor stops nothing and crashes nothing; the button still works.
        QTest::newRow("garbage") << QByteArray("abc,\xff\xfe,;;") << "stopped by button";
        // For the garbage and removed rows the child clicks the button itself and prints this
        // line.
        QTest::newRow("file removed") << QByteArray("remove") << "stopped by button";
    }

    // The program's own backend for a phone's IIO accelerometer, in a
    // process of its own where no test hardware is registered.
    void iioAccelerometerStopsTheAlarm()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed so an inherited file path cannot give the child Qt's file-driven accelerometer
        // instead of the IIO backend.
        env.remove(QStringLiteral("QT_ACCEL_FILEPATH"));
        QVERIFY_CHILD(runSelf(env, { QStringLiteral("--iio-sensors") }, 60000));
    }

    // Qt's own file-driven accelerometer and the orientation derived from it,
    // in a process of their own where no test hardware is registered.
    void fileDrivenSensorsStopTheAlarm()
    {
        QFETCH(QByteArray, motion);
        QFETCH(QString, message);
        WorkDir dir;
        // The rest reading the child's file-driven sensor starts from; the child's orientation
        // becomes 5 from it.
        writeFile(QStringLiteral("accelerometer"), "0,0,-9.8\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(
            QStringLiteral("QT_ACCEL_FILEPATH"), dir.path() + QStringLiteral("/accelerometer"));
        env.insert(QStringLiteral("QT_ACCEL_DELIMITER"), QStringLiteral(","));
        // Gives the child a clock file of its own inside the work directory.
        env.insert(
            QStringLiteral("FAKETIME_TIMESTAMP_FILE"), dir.path() + QStringLiteral("/clock"));
        env.insert(QStringLiteral("MOTION"), QString::fromLatin1(motion));
        // The child runs in the work directory, where it finds the accelerometer file and writes
        // its alarm.conf.
        const ChildRun child
            = runSelf(env, { QStringLiteral("--file-sensors") }, 30000, dir.path());
        QVERIFY2(child.passed, child.failures.constData());
        // The child prints its log lines to stdout, so the expected stop message must show up
        // there.
        QVERIFY2(child.output.contains(message.toLatin1()), child.output.constData());
    }
};

// Runs in the child process of iioAccelerometerStopsTheAlarm: a tree laid out
// as the kernel's sysfs shows an IIO accelerometer, read by the program's own
// backend, which also tells the orientation.
class TestIioSensors : public QObject {
    Q_OBJECT

private:
    // Writes the raw axes as the kernel would show them.
    static void rawAxes(const QString &device, int x, int y, int z)
    {
        // Each axis is its own file holding a decimal count and a newline.
        writeFile(device + QStringLiteral("/in_accel_x_raw"), QByteArray::number(x) + '\n');
        writeFile(device + QStringLiteral("/in_accel_y_raw"), QByteArray::number(y) + '\n');
        writeFile(device + QStringLiteral("/in_accel_z_raw"), QByteArray::number(z) + '\n');
    }

    // A device lying face up, laid out as the kernel shows it, where the
    // backend looks for it; empty if it cannot be made.
    static QString faceUpDevice(const WorkDir &dir)
    {
        const QString device = dir.path() + QStringLiteral("/iio/iio:device0");
        if (!QDir().mkpath(device))
            return QString();
        // 0.009576 per count makes 1024 counts 9.806 m/s², one g.
        writeFile(device + QStringLiteral("/in_accel_scale"), "0.009576\n");
        // IIO gives the gravity vector, so face up reads z = -1 g.
        rawAxes(device, 0, 0, -1024);
        // Where the backend is told to look for devices; it must be set before registerIfPresent.
        qputenv("ALARMCLOCK_IIO_DIR", QFile::encodeName(dir.path() + QStringLiteral("/iio")));
        return device;
    }

    // A window armed for 07:30 with the clock at 07:29:50.
    static void armForHalfPastSeven(MainWindow &w)
    {
        setWallClock("2026-12-07 07:29:50");
        w.startClock();
        w.findChild<QTimeEdit *>()->setTime(QTime(7, 30));
        w.findChild<QPushButton *>(QStringLiteral("bsetAlarm"))->click();
    }

    // 07:29:56 is the calibration moment and 07:30:00 the ring. This copy of ring does not check
    // the resulting state.
    static void ring(MainWindow &w)
    {
        setWallClock("2026-12-07 07:29:56");
        w.startClock();
        setWallClock("2026-12-07 07:30:00");
        w.startClock();
    }

    // Makes an axis unreadable in a way a test can: a directory or a FIFO
    // where the attribute was.
    static void breakAxis(const QString &device, const QString &how)
    {
        const QString file = device + QStringLiteral("/in_accel_x_raw");
        // The file is removed first, so mkdir and mkfifo can take its name.
        QFile::remove(file);
        if (how == QLatin1String("directory"))
            QDir().mkdir(file);
        else
            QProcess::execute(QStringLiteral("mkfifo"), { file });
    }

private slots:
    void init() { captureLog(); }

    // Raw counts with no scale have no unit: the device is not used, and the
    // log says why, once. An upright 16384 would otherwise be a shake.
    void deviceWithoutScaleIsNotUsed()
    {
        WorkDir dir;
        const QString device = dir.path() + QStringLiteral("/iio/iio:device0");
        QVERIFY(QDir().mkpath(device));
        // Only raw axes are written, with no in_accel_scale file.
        rawAxes(device, 0, 0, 16384);
        qputenv("ALARMCLOCK_IIO_DIR", QFile::encodeName(dir.path() + QStringLiteral("/iio")));
        // With no scale the device is not registered.
        QVERIFY(!IioAccelerometer::registerIfPresent());
        writeConf(1);
        MainWindow w;
        // The reason is logged exactly once, naming the device and the axis.
        QCOMPARE(log().filter(QStringLiteral("unavailable")),
            QStringList { "Stop by shaking and by turning over are unavailable: the accelerometer "
                          "iio:device0 reports no scale for its x axis, so its readings have no "
                          "known unit" });
        armForHalfPastSeven(w);
        ring(w);
        // Half a second for a reading that might arrive; the alarm must still be ringing after it.
        QTest::qWait(500);
        QCOMPARE(w.alarm_state, 3);
        w.findChild<QPushButton *>(QStringLiteral("bsetAlarm"))->click();
    }

    // The phone's accelerometer looks on the window's thread: the
    // microphone's chunks come as they are, for its looks to ride on.
    void microphoneKeepsPaceWithTheAccelerometer()
    {
        WorkDir dir;
        QVERIFY(!faceUpDevice(dir).isEmpty());
        QVERIFY(IioAccelerometer::registerIfPresent());
        writeConf(8);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // 06:00 is long before the alarm, so only the clock is running.
        setWallClock("2026-12-07 06:00:00");
        w.startClock();
        // The capture's patience must be 0 with the IIO device registered and the window shown.
        QCOMPARE(w.capture->patience(), 0);
    }

    void unreadableDeviceComesBack_data()
    {
        QTest::addColumn<bool>("brokenAtStart");
        QTest::addColumn<QString>("how");
        // error is the system's text for why reading the axis failed: EISDIR for the directory,
        // ENODATA for the FIFO.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("directory from the start, then shaken") << true << "directory"
                                                               << "Is a directory"
                                                               << "alarm stopped by shake";
        QTest::newRow("FIFO from the start, then shaken") << true << "fifo"
                                                          << "No data available"
                                                          << "alarm stopped by shake";
        // The reading from before the failure is not taken for how the phone
        // lies at the calibration moment.
        QTest::newRow("unreadable at the calibration, then turned over") << false << "directory"
                                                                         << "Is a directory"
                                                                         << "stopped by button";
    }

    // A device that cannot be read (on a phone: busy while the sensor service
    // uses its buffer) is looked at slowly until it can be read again.
    void unreadableDeviceComesBack()
    {
        QFETCH(bool, brokenAtStart);
        QFETCH(QString, how);
        QFETCH(QString, error);
        QFETCH(QString, message);
        WorkDir dir;
        const QString device = faceUpDevice(dir);
        QVERIFY(!device.isEmpty());
        // Broken before registering, yet registration below must still succeed.
        if (brokenAtStart)
            breakAxis(device, how);
        QVERIFY(IioAccelerometer::registerIfPresent());
        writeConf(8);
        MainWindow w;
        armForHalfPastSeven(w);
        auto *label = w.findChild<QLabel *>(QStringLiteral("testLabel"));
        if (!brokenAtStart) {
            // A good face-up reading reaches the window before the axis breaks, so this row starts
            // from orientation 5.
            QTRY_COMPARE(label->text(), QStringLiteral("5"));
            breakAxis(device, how);
        }
        const QString failure = QStringLiteral("The accelerometer iio:device0 cannot be read (")
            + error
            + QStringLiteral("): shaking and turning over cannot stop the alarm until it can");
        // QTRY polls until the failure is logged.
        QTRY_VERIFY(log().contains(failure));
        ring(w);
        // In every row the calibration records 0, undefined, because the device is unreadable at
        // 07:29:56.
        QVERIFY(log().contains(QStringLiteral("\"Initial Orientation: 0\"")));
        // rmdir clears the directory case and remove the FIFO; each does nothing in the other
        // case.
        QDir().rmdir(device + QStringLiteral("/in_accel_x_raw"));
        QFile::remove(device + QStringLiteral("/in_accel_x_raw"));
        // A shake is judged against the phone at rest, which the first
        // reading after the failure shows.
        rawAxes(device, 0, 0, brokenAtStart ? -1024 : 1024);
        QTRY_VERIFY(
            log().contains(QStringLiteral("The accelerometer iio:device0 can be read again")));
        if (brokenAtStart) {
            // The backend flips the sign, so raw -1024 shows as z > 9. Once this rest is seen,
            // 5000 counts on x (47.88 m/s², above 5 x 8) is the shake.
            QTRY_COMPARE(w.motion->z() > 9.0, true);
            rawAxes(device, 5000, 0, -1024);
        }
        if (!brokenAtStart) {
            // Face down shows as z < -9. After 300 ms the alarm must still ring, so the button
            // stops it, and the expected message is appended for the check below.
            QTRY_COMPARE(w.motion->z() < -9.0, true);
            QTest::qWait(300);
            QCOMPARE(w.alarm_state > 1, true);
            w.findChild<QPushButton *>(QStringLiteral("bsetAlarm"))->click();
            log().append(message);
        }
        QTRY_COMPARE(w.alarm_state, 0);
        QVERIFY2(log().contains(message), qPrintable(log().join(QLatin1Char('\n'))));
        // The failure is logged once, however many looks fail before the device comes back.
        QCOMPARE(log().filter(QStringLiteral("cannot be read")).size(), 1);
    }

    // Each side up, as raw counts of the gravity vector (about 1024 to a g):
    // three quarters of a g along an axis decides; less keeps the last one.
    void orientationOfEachSide_data()
    {
        QTest::addColumn<QList<int>>("raw");
        QTest::addColumn<int>("orientation");
        QTest::newRow("top up") << QList<int> { 0, -1024, 0 } << 1;
        QTest::newRow("top down") << QList<int> { 0, 1024, 0 } << 2;
        QTest::newRow("left up") << QList<int> { 1024, 0, 0 } << 3;
        QTest::newRow("right up") << QList<int> { -1024, 0, 0 } << 4;
        QTest::newRow("face down") << QList<int> { 0, 0, 1024 } << 6;
        // 724 of 1024 counts is about 0.71 g on each axis, below 0.75 g (768 counts), so face up
        // is kept.
        QTest::newRow("tilted halfway from face up to top up") << QList<int> { 0, -724, -724 } << 5;
        // 800 counts is about 0.78 g on y, enough for top up even with 600 on z.
        QTest::newRow("top up, leaning back") << QList<int> { 0, -800, -600 } << 1;
    }

    void orientationOfEachSide()
    {
        QFETCH(QList<int>, raw);
        QFETCH(int, orientation);
        WorkDir dir;
        const QString device = faceUpDevice(dir);
        QVERIFY(!device.isEmpty());
        QVERIFY(IioAccelerometer::registerIfPresent());
        // A bare orientation sensor with no window, fed by the registered IIO backend.
        QOrientationSensor sensor;
        QSignalSpy changes(&sensor, &QSensor::readingChanged);
        QVERIFY(sensor.start());
        // The face-up device gives the first reading, 5.
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(int(sensor.reading()->orientation()), 5);
        rawAxes(device, raw[0], raw[1], raw[2]);
        // 300 ms lets the backend look at the device several times at twenty a second.
        QTest::qWait(300);
        QCOMPARE(int(sensor.reading()->orientation()), orientation);
        // Only a change is a new reading.
        QCOMPARE(changes.size(), orientation == 5 ? 1 : 2);
    }

    // The device is looked at twenty times a second. Where the thread wakes
    // anyway (here a timer's ticks, on a phone the microphone), the looks
    // come with those wake-ups rather than wake it again.
    void looksRideOnOtherWakeUps_data()
    {
        QTest::addColumn<int>("tickMs");
        QTest::newRow("alone") << 0;
        QTest::newRow("ticks every 15 ms") << 15;
        QTest::newRow("ticks every 2 ms") << 2;
    }

    void looksRideOnOtherWakeUps()
    {
        QFETCH(int, tickMs);
        WorkDir dir;
        const QString device = faceUpDevice(dir);
        QVERIFY(!device.isEmpty());
        QVERIFY(IioAccelerometer::registerIfPresent());
        QElapsedTimer clock;
        clock.start();
        QVector<qint64> ticks;
        QVector<qint64> readings;
        QTimer ticker;
        // PreciseTimer keeps the ticks near their interval, so the distance from a look to the
        // nearest tick means something.
        ticker.setTimerType(Qt::PreciseTimer);
        connect(&ticker, &QTimer::timeout, [&] { ticks.append(clock.nsecsElapsed()); });
        QAccelerometer sensor;
        connect(&sensor, &QSensor::readingChanged, [&] { readings.append(clock.nsecsElapsed()); });
        QVERIFY(sensor.start());
        if (tickMs > 0)
            ticker.start(tickMs);
        waitAsTheProgram(2000);
        sensor.stop();
        // Between 16 and 25 a second, however often the thread wakes.
        QVERIFY2(readings.size() >= 32 && readings.size() <= 50,
            qPrintable(QString::number(readings.size())));
        if (tickMs == 0)
            return;
        // A look that rode on a tick came within a fraction of a millisecond
        // of it; one that woke the thread itself, anywhere between ticks.
        int rode = 0;
        for (const qint64 reading : qAsConst(readings)) {
            // Ticks are appended in time order, so they are sorted and lower_bound finds the first
            // tick at or after this reading.
            const auto next = std::lower_bound(ticks.cbegin(), ticks.cend(), reading);
            // LLONG_MAX stands for "no tick on this side" at either end of the list.
            const qint64 after = next == ticks.cend() ? LLONG_MAX : *next - reading;
            const qint64 before = next == ticks.cbegin() ? LLONG_MAX : reading - *(next - 1);
            // 1000000 ns is 1 ms. For example, a reading 0.3 ms after a tick rides on it.
            rode += qMin(after, before) < 1000000;
        }
        // At least 80% must ride: of 40 readings, 32.
        QVERIFY2(rode >= readings.size() * 8 / 10,
            qPrintable(QStringLiteral("%1 of %2").arg(rode).arg(readings.size())));
    }

    void ringThenMove_data()
    {
        // Attribute files besides the raw axes, how the phone lies (raw), the
        // move (raw, or "remove" for a device that goes), what stops the alarm.
        QTest::addColumn<QStringList>("attributes");
        QTest::addColumn<QList<int>>("lying");
        QTest::addColumn<QList<int>>("move");
        QTest::addColumn<QString>("message");
        // name is an extra attribute the backend must not trip over.
        const QStringList plain { "in_accel_scale=0.009576", "name=test-accel" };
        // IIO reports the gravity vector: lying face up reads z = -1 g.
        QTest::newRow("face up, shaken")
            << plain << QList<int> { 0, 0, -1024 } << QList<int> { 5000, 0, -1024 }
            << "alarm stopped by shake";
        QTest::newRow("face up, turned over")
            << plain << QList<int> { 0, 0, -1024 } << QList<int> { 0, 0, 1024 }
            << "alarm stopped by flip";
        // The mount matrix negates y and z, so raw z = +1024 reads as face up and -1024 as face
        // down.
        QTest::newRow("mounted upside down, turned over")
            << QStringList { "in_accel_scale=0.009576",
                   "in_accel_mount_matrix=1, 0, 0; 0, -1, 0; 0, 0, -1" }
            << QList<int> { 0, 0, 1024 } << QList<int> { 0, 0, -1024 } << "alarm stopped by flip";
        // 2200 - 100 = 2100 counts of 0.02 m/s²: 42, above 5 x 8.
        QTest::newRow("scale and offset per axis, shaken")
            << QStringList { "in_accel_x_scale=0.02", "in_accel_y_scale=0.01",
                   "in_accel_z_scale=0.005", "in_accel_x_offset=-100" }
            << QList<int> { 0, 0, -1961 } << QList<int> { 2200, 0, -1961 }
            << "alarm stopped by shake";
        QTest::newRow("device gone while ringing")
            << plain << QList<int> { 0, 0, -1024 } << QList<int>() << "stopped by button";
    }

    void ringThenMove()
    {
        QFETCH(QStringList, attributes);
        QFETCH(QList<int>, lying);
        QFETCH(QList<int>, move);
        QFETCH(QString, message);
        WorkDir dir;
        const QString device = dir.path() + QStringLiteral("/iio/iio:device0");
        QVERIFY(QDir().mkpath(device));
        // Each "file=content" is split at the first '=': "name=test-accel" writes file name with
        // test-accel and a newline.
        for (const QString &attribute : attributes)
            writeFile(device + QLatin1Char('/') + attribute.section(QLatin1Char('='), 0, 0),
                attribute.section(QLatin1Char('='), 1).toUtf8() + '\n');
        rawAxes(device, lying[0], lying[1], lying[2]);
        qputenv("ALARMCLOCK_IIO_DIR", QFile::encodeName(dir.path() + QStringLiteral("/iio")));
        QVERIFY(IioAccelerometer::registerIfPresent());

        setWallClock("2026-12-07 07:29:50");
        writeConf(8);
        MainWindow w;
        w.startClock();
        w.findChild<QTimeEdit *>()->setTime(QTime(7, 30));
        auto *button = w.findChild<QPushButton *>(QStringLiteral("bsetAlarm"));
        button->click();
        // Every row, the mounted one included, must read as face up (5) and one g on z before the
        // calibration.
        QTRY_COMPARE(
            w.findChild<QLabel *>(QStringLiteral("testLabel"))->text(), QStringLiteral("5"));
        QVERIFY(qAbs(w.motion->z() - 9.8) < 0.1);
        setWallClock("2026-12-07 07:29:56");
        w.startClock();
        QVERIFY(log().contains(QStringLiteral("\"Initial Orientation: 5\"")));
        setWallClock("2026-12-07 07:30:00");
        w.startClock();
        QCOMPARE(button->text(), QStringLiteral("Stop Alarm"));

        if (move.isEmpty()) {
            // The whole IIO tree goes. After a second the alarm must still ring, so the button
            // stops it and the expected message is appended.
            QVERIFY(QDir(dir.path() + QStringLiteral("/iio")).removeRecursively());
            QTest::qWait(1000);
            QCOMPARE(button->text(), QStringLiteral("Stop Alarm"));
            button->click();
            log().append(QStringLiteral("stopped by button"));
        } else {
            rawAxes(device, move[0], move[1], move[2]);
        }
        QTRY_COMPARE(button->text(), QStringLiteral("Set Alarm"));
        QVERIFY2(log().contains(message), qPrintable(log().join(QLatin1Char('\n'))));
        // x on stopping: 5000 x 0.009576 = 47.88 for the plain rows, (2200 - 100) x 0.02 = 42 for
        // the per-axis row.
        if (message.endsWith(QLatin1String("shake")))
            QVERIFY2(qAbs(qAbs(w.motion->x()) - (move[0] > 3000 ? 47.88 : 42.0)) < 0.1,
                qPrintable(QString::number(w.motion->x())));
    }
};

// Runs in the child process of fileDrivenSensorsStopTheAlarm.
class TestFileSensors : public QObject {
    Q_OBJECT

private slots:
    void ringThenMove()
    {
        // This class has no init slot, so the log is captured here.
        captureLog();
        setWallClock("2026-12-07 07:29:50");
        writeConf(8);
        // A real copy of the sound alarm.conf names, so the child rings with it.
        QDir().mkdir(QStringLiteral("sounds"));
        QFile::copy(QStringLiteral(ALARMCLOCK_SOURCE_DIR "/sounds/ringin.wav"),
            QStringLiteral("sounds/ringin.wav"));
        MainWindow w;
        w.startClock();
        w.findChild<QTimeEdit *>()->setTime(QTime(7, 30));
        w.findChild<QPushButton *>(QStringLiteral("bsetAlarm"))->click();
        QTRY_COMPARE(
            w.findChild<QLabel *>(QStringLiteral("testLabel"))->text(), QStringLiteral("5"));
        setWallClock("2026-12-07 07:29:56");
        w.startClock();
        QVERIFY(log().contains(QStringLiteral("\"Initial Orientation: 5\"")));
        setWallClock("2026-12-07 07:30:00");
        w.startClock();
        auto *button = w.findChild<QPushButton *>(QStringLiteral("bsetAlarm"));
        QCOMPARE(button->text(), QStringLiteral("Stop Alarm"));
        // The parent says through MOTION what to do to the file once ringing.
        const QByteArray motion = qgetenv("MOTION");
        if (motion == "remove")
            QFile::remove(QStringLiteral("accelerometer"));
        else
            writeFile(QStringLiteral("accelerometer"), motion + '\n');
        // Garbage and a missing file must stop nothing within a second; the button still stops the
        // alarm, and the line is printed for the parent.
        if (motion == "remove" || motion.startsWith("abc")) {
            QTest::qWait(1000);
            QCOMPARE(button->text(), QStringLiteral("Stop Alarm"));
            button->click();
            fprintf(stdout, "stopped by button\n");
        }
        QTRY_COMPARE(button->text(), QStringLiteral("Set Alarm"));
        // Every captured log line goes to stdout, where the parent looks for the stop message.
        for (const QString &line : log())
            fprintf(stdout, "%s\n", qPrintable(line));
    }
};

int main(int argc, char **argv)
{
    // The window needs a QApplication in every mode.
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--file-sensors") == 0) {
        TestFileSensors test;
        // Only the program name is passed on, so the flag is not handed to the test runner as an
        // argument.
        return runTests(test, 1, argv);
    }
    if (argc > 1 && qstrcmp(argv[1], "--iio-sensors") == 0) {
        TestIioSensors test;
        return runTests(test, 1, argv);
    }
    TestMotion test;
    return runTests(test, argc, argv);
}

#include "tst_motion.moc"
