#include "motionstop.h"

#include "iioaccelerometer.h"
#include "preferences.h"

#include <QDebug>
#include <QVariant>

#include <cmath>

MotionStop::MotionStop(preferences *conf, QObject *parent)
    : QObject(parent)
    , conf(conf)
    , listening(false)
    , ori(0)
    , live(true)
{
    sensorAcc.start();
    connect(&sensorAcc, &QSensor::readingChanged, this, &MotionStop::readAccelerometer);
    sensorOri.start();
    connect(&sensorOri, &QSensor::readingChanged, this, &MotionStop::readOrientation);
    // A sensor that cannot be read any longer leaves its last reading
    // behind; that is not how the phone lies now.
    connect(&sensorAcc, &QSensor::sensorError, this, [this] { live = false; });
    if (!sensorAcc.isConnectedToBackend() && !sensorOri.isConnectedToBackend()) {
        const QString why = IioAccelerometer::unusableReason();
        qWarning("%s",
            qPrintable(QStringLiteral("Stop by shaking and by turning over are unavailable: ")
                + (why.isEmpty() ? QStringLiteral("this device has no motion sensors") : why)));
    } else if (!sensorAcc.isConnectedToBackend())
        qWarning("Stop by shaking is unavailable: this device has no accelerometer");
    else if (!sensorOri.isConnectedToBackend())
        qWarning("Stop by turning over is unavailable: this device has no orientation sensor");
}

void MotionStop::setRunning(bool running)
{
    if (running) {
        sensorAcc.start();
        sensorOri.start();
    } else {
        sensorAcc.stop();
        sensorOri.stop();
        restClock.invalidate();
    }
}

bool MotionStop::ridesOnCapture() const
{
    return sensorAcc.isActive() && sensorAcc.identifier() == IioAccelerometer::identifier;
}

void MotionStop::readAccelerometer()
{
    const QAccelerometerReading *reading = sensorAcc.reading();
    if (!reading)
        return;
    axes[0] = reading->x();
    axes[1] = reading->y();
    axes[2] = reading->z();
    // A shake is judged by how far the reading is from the phone at rest:
    // gravity alone reads 9.8 on some axis, and must not stop the alarm.
    qreal offRest[3] = { 0.0, 0.0, 0.0 };
    settleRest(offRest);
    live = true;

    if (!conf->getStoppByAccelerometer() || !listening)
        return;
    emit shown(QString::number(conf->getSensitivityAccelerometer()));
    // The slider starts at 1, and a stored 0 shows as 1 there.
    const int limit = 5 * qMax(1, conf->getSensitivityAccelerometer());
    for (const qreal axis : offRest) {
        // Out-of-range values would not convert; they are shakes all the same.
        if (std::isnan(axis))
            continue;
        const int value = QVariant(qBound(-1.0e6, axis, 1.0e6)).toInt();
        if (qAbs(value) > limit) {
            emit stopped("alarm stopped by shake");
            return;
        }
    }
}

// The phone at rest is a slow average of its readings, gravity included:
// one laid down another way is at rest again within seconds, while a shake
// hardly moves it. `offRest` is how far this reading is from the rest
// before it; the first reading, or the first after the sensor failed or
// paused, is the rest itself.
void MotionStop::settleRest(qreal offRest[3])
{
    const qint64 sinceLast = restClock.isValid() && live ? restClock.restart() : -1;
    if (sinceLast < 0)
        restClock.start();
    const qreal weight = sinceLast < 0 ? 1.0 : qMin(1.0, qreal(sinceLast) / restSettleMs);
    for (int i = 0; i < 3; ++i) {
        if (std::isnan(axes[i]) || std::isinf(axes[i])) {
            offRest[i] = axes[i];
            continue;
        }
        if (sinceLast < 0 || std::isnan(rest[i]))
            rest[i] = axes[i];
        offRest[i] = axes[i] - rest[i];
        rest[i] += (axes[i] - rest[i]) * weight;
    }
}

void MotionStop::readOrientation()
{
    const QOrientationReading *reading = sensorOri.reading();
    if (!reading)
        return;
    const int orientation = reading->orientation();
    emit shown(QString::number(orientation));

    if (!conf->getStoppByOrientation() || !listening)
        return;
    const bool flipped = ori % 2 == 0 ? orientation == ori - 1 : orientation == ori + 1;
    if (flipped)
        emit stopped("alarm stopped by flip");
}

void MotionStop::noteLie()
{
    const QOrientationReading *reading = sensorOri.reading();
    ori = reading && live ? int(reading->orientation()) : 0;
    qWarning() << QStringLiteral("Initial Orientation: ") + QString::number(ori);
}
