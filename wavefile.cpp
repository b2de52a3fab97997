/*
 * Parses a RIFF/WAVE file's header in the constructor and records the PCM format (8- or 16-bit,
 * channel count, rate), where the data chunk lies and its length in ms. Files that fail any check
 * keep durationMs at -1 and zero sizes. Later calls reread only the data bytes through samples(),
 * which returns nothing when playable() is false. blockPeaks and findSound scan those bytes
 * against the loudest sample: one gives each block's peak, the other the span where sound is
 * heard.
 */
#include "wavefile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

// The sound output reads the whole file into memory; anything larger is
// not a sound a person chose for an alarm.
const qint64 maxBytes = 64 * 1024 * 1024;

} // namespace

WaveFile::WaveFile(const QString &fileName)
    : fileName(fileName)
    , durationMs(-1)
    , dataOffset(0)
    , dataSize(0)
    , channels(0)
    , rate(0)
    , bytesPerSample(0)
{
    QFile file(fileName);
    const QFileInfo info(fileName);
    if (!info.isFile() || info.size() > maxBytes || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray header = file.read(12);
    if (header.size() < 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")
        return;
    // Chunks are walked by their declared sizes, and each chunk's 8-byte header must fit inside
    // the file.
    for (qint64 pos = 12; pos + 8 <= info.size();) {
        if (!file.seek(pos))
            return;
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            return;
        const qint64 size = qFromLittleEndian<quint32>(chunk.constData() + 4);
        if (chunk.startsWith("fmt ")) {
            const QByteArray format = file.read(16);
            if (size < 16 || format.size() < 16)
                return;
            const quint16 tag = qFromLittleEndian<quint16>(format.constData());
            const quint16 count = qFromLittleEndian<quint16>(format.constData() + 2);
            const quint32 samplesPerSecond = qFromLittleEndian<quint32>(format.constData() + 4);
            const quint16 bits = qFromLittleEndian<quint16>(format.constData() + 14);
            // Only uncompressed PCM (tag 1) at 8 or 16 bits is kept. Any other fmt chunk zeroes
            // channels, rate and bytesPerSample, so a data chunk after it fails the bytesPerSecond
            // check below.
            const bool known = tag == 1 && count > 0 && samplesPerSecond > 0
                && samplesPerSecond < (1u << 24) && (bits == 8 || bits == 16);
            channels = known ? count : 0;
            rate = known ? int(samplesPerSecond) : 0;
            bytesPerSample = known ? bits / 8 : 0;
        } else if (chunk.startsWith("data")) {
            const qint64 bytesPerSecond = qint64(channels) * rate * bytesPerSample;
            // This also rejects a data chunk that comes before any fmt chunk, and one that runs
            // past the end of the file.
            if (bytesPerSecond == 0 || size == 0 || pos + 8 + size > info.size())
                return;
            dataOffset = pos + 8;
            dataSize = size;
            // For example, 44100 Hz stereo 16-bit is 176400 bytes per second, so a data size of
            // 352800 gives 2000 ms.
            durationMs = size * 1000 / bytesPerSecond;
            return;
        }
        // (size & 1) skips the pad byte that follows an odd-sized chunk.
        pos += 8 + size + (size & 1);
    }
}

namespace {

// A sample's magnitude on a 16-bit scale: 8-bit samples are unsigned
// around 128, 16-bit ones signed little-endian.
int magnitude(const uchar *bytes, qint64 i, int bytesPerSample)
{
    // 8-bit magnitudes are multiplied by 256 so that 127 becomes 32512, close to the 16-bit
    // maximum of 32767.
    return bytesPerSample == 1 ? qAbs(int(bytes[i]) - 128) * 256
                               : qAbs(int(qFromLittleEndian<qint16>(bytes + 2 * i)));
}

int loudestOf(const uchar *bytes, qint64 samples, int bytesPerSample)
{
    int loudest = 0;
    for (qint64 i = 0; i < samples; ++i)
        loudest = qMax(loudest, magnitude(bytes, i, bytesPerSample));
    return loudest;
}

} // namespace

QVector<qreal> WaveFile::blockPeaks(int blockMs) const
{
    const QByteArray data = this->samples();
    const qint64 samples = data.size() / qMax(1, bytesPerSample);
    const uchar *bytes = reinterpret_cast<const uchar *>(data.constData());
    const int loudest = loudestOf(bytes, samples, bytesPerSample);
    if (loudest == 0 || blockMs <= 0)
        return {};
    // perBlock counts interleaved samples over all channels: 8000 Hz mono with 50 ms blocks gives
    // 400. The block count rounds up, so the last block may be partial.
    const qint64 perBlock = qMax(qint64(1), qint64(rate) * channels * blockMs / 1000);
    QVector<qreal> peaks(int((samples + perBlock - 1) / perBlock), 0.0);
    for (qint64 i = 0; i < samples; ++i) {
        qreal &peak = peaks[int(i / perBlock)];
        peak = qMax(peak, qreal(magnitude(bytes, i, bytesPerSample)) / loudest);
    }
    return peaks;
}

void WaveFile::findSound(qint64 *firstMs, qint64 *lastMs) const
{
    *firstMs = *lastMs = -1;
    const QByteArray data = this->samples();
    if (data.isEmpty())
        return;
    // Non-empty data means playable() held, so bytesPerSample is not zero here.
    const qint64 samples = data.size() / bytesPerSample;
    const uchar *bytes = reinterpret_cast<const uchar *>(data.constData());
    const int loudest = loudestOf(bytes, samples, bytesPerSample);
    if (loudest == 0)
        return;
    // The threshold is 1% of the loudest sample, and at least 1: a loudest sample of 20000 gives
    // 200.
    const int heard = qMax(1, loudest / 100);
    qint64 first = -1;
    qint64 last = -1;
    // Indices count interleaved samples, so dividing by channels gives the frame. lastMs is the
    // end of the last heard frame: at 8000 Hz stereo, last = 16001 is frame 8000, giving 8001 *
    // 1000 / 8000 = 1000 ms.
    for (qint64 i = 0; i < samples; ++i) {
        if (magnitude(bytes, i, bytesPerSample) >= heard) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    *firstMs = first / channels * 1000 / rate;
    *lastMs = (last / channels + 1) * 1000 / rate;
}

QByteArray WaveFile::samples() const
{
    QFile file(fileName);
    // The file is reopened on each call, and an empty array comes back if it cannot be opened or
    // the seek fails.
    if (!playable() || !file.open(QIODevice::ReadOnly) || !file.seek(dataOffset))
        return QByteArray();
    return file.read(dataSize);
}
