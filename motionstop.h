#ifndef MOTIONSTOP_H
#define MOTIONSTOP_H

#include <QAccelerometer>
#include <QElapsedTimer>
#include <QObject>
#include <QOrientationSensor>

class preferences;

// Stops a ringing alarm when the phone is shaken or turned over: each
// accelerometer reading against the phone at rest, each orientation against
// the way the phone lay when it was last noted. The rules and their
// sensitivity are the settings' at each reading. The sensors run only while
// asked to; which stops the device cannot offer is told once, at the start.
class MotionStop : public QObject {
    Q_OBJECT

public:
    // The rest follows a new way of lying in this long.
    static const int restSettleMs = 2000;

    explicit MotionStop(preferences *conf, QObject *parent = nullptr);

    // The sensors run, or pause; the phone may lie another way by the next
    // reading after a pause.
    void setRunning(bool running);
    // The readings stop the alarm only while it rings.
    void setListening(bool ringing) { listening = ringing; }
    // Notes how the phone lies now, for the flip to be judged against.
    void noteLie();
    // The accelerometer reads in time with the microphone's wake-ups.
    bool ridesOnCapture() const;

    void readAccelerometer();
    void readOrientation();

    qreal x() const { return axes[0]; }
    qreal y() const { return axes[1]; }
    qreal z() const { return axes[2]; }
    const QOrientationSensor &orientationSensor() const { return sensorOri; }

signals:
    // A shake or a flip, with its log line.
    void stopped(const char *reason);
    // What a reading showed, for the settings tab's test label.
    void shown(const QString &text);

private:
    void settleRest(qreal offRest[3]);

    preferences *conf;
    QAccelerometer sensorAcc;
    QOrientationSensor sensorOri;
    bool listening;
    qreal axes[3] = { 0.0, 0.0, 0.0 };
    int ori;
    // False once the accelerometer reported that it cannot be read, until
    // its next reading.
    bool live;
    // The accelerometer's reading of the phone at rest, and when it last
    // took a reading in.
    qreal rest[3] = { 0.0, 0.0, 0.0 };
    QElapsedTimer restClock;
};

#endif // MOTIONSTOP_H
