#include "DemoPhrase.h"

#include <cmath>
#include <vector>

namespace veltrane::render
{
namespace
{
constexpr double rate = demoSampleRate;

double midiToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

void normalise (std::vector<float>& sound, float peak)
{
    float largest = 0.0f;

    for (auto x : sound)
        largest = std::max (largest, std::abs (x));

    if (largest > 0.0f)
        for (auto& x : sound)
            x *= peak / largest;
}

/** Karplus-Strong string: a burst of softened noise circulating through a delay loop whose
        two averaging filters dull it a little more on every pass, so the note mellows as it
        rings. A first-order allpass tunes the loop to the fraction of a sample, so the notes
        are in tune at any rate. */
std::vector<float> pluck (double frequency, double ringSeconds, juce::Random& random)
{
    const auto loopDelay = rate / frequency;               // samples per period
    const auto whole = (int) std::floor (loopDelay - 1.1); // the averagers add one sample
    const auto fraction = loopDelay - whole - 1.0;         // left for the allpass, 0.1 .. 1.1
    const auto allpass = (float) ((1.0 - fraction) / (1.0 + fraction));
    const auto loss = (float) std::pow (0.001, 1.0 / (frequency * ringSeconds)); // per trip round the loop

    // The pluck's attack: noise smoothed twice, so the string starts warm rather than hissing.
    std::vector<float> loop ((size_t) whole, 0.0f);
    float softened = 0.0f, softenedTwice = 0.0f;

    for (auto& x : loop)
    {
        softened += 0.12f * ((random.nextFloat() * 2.0f - 1.0f) - softened);
        softenedTwice += 0.12f * (softened - softenedTwice);
        x = softenedTwice;
    }

    std::vector<float> sound ((size_t) (ringSeconds * rate), 0.0f);
    size_t position = 0;
    float previous = 0.0f, previousAveraged = 0.0f, allpassIn = 0.0f, allpassOut = 0.0f;

    for (auto& out : sound)
    {
        const auto current = loop[position];
        const auto averaged = 0.5f * (current + previous);
        const auto averagedTwice = loss * 0.5f * (averaged + previousAveraged);
        previous = current;
        previousAveraged = averaged;

        allpassOut = allpass * averagedTwice + allpassIn - allpass * allpassOut;
        allpassIn = averagedTwice;

        loop[position] = allpassOut;
        position = (position + 1) % loop.size();
        out = current;
    }

    // Remove the offset the noise burst may carry, then a short fade-out at the end.
    float dc = 0.0f, dcIn = 0.0f;

    for (auto& x : sound)
    {
        dc = x - dcIn + 0.995f * dc;
        dcIn = x;
        x = dc;
    }

    const auto fade = (size_t) (0.05 * rate);

    for (size_t i = 0; i < fade && i < sound.size(); ++i)
        sound[sound.size() - 1 - i] *= (float) i / (float) fade;

    return sound;
}

/** A short drum hit: a body tone falling in pitch under a burst of bright noise. */
std::vector<float> hit (juce::Random& random)
{
    std::vector<float> sound ((size_t) (0.6 * rate), 0.0f);
    double phase = 0.0;
    float previousNoise = 0.0f;

    for (size_t i = 0; i < sound.size(); ++i)
    {
        const auto t = (double) i / rate;
        const auto bodyHz = 110.0 + 90.0 * std::exp (-t / 0.03);
        phase += juce::MathConstants<double>::twoPi * bodyHz / rate;

        const auto noise = random.nextFloat() * 2.0f - 1.0f;
        const auto brightNoise = noise - previousNoise; // tilted towards the top
        previousNoise = noise;

        const auto attack = (float) std::min (1.0, t / 0.0008);
        const auto release = (float) std::min (1.0, (0.6 - t) / 0.1);
        sound[i] = attack * release
            * (0.9f * (float) (std::sin (phase) * std::exp (-t / 0.07)) + 0.45f * brightNoise * (float) std::exp (-t / 0.035));
    }

    return sound;
}

void place (juce::AudioBuffer<float>& buffer, const std::vector<float>& sound, double startSeconds, float gain, float pan)
{
    const auto start = (int) std::round (startSeconds * rate);
    const auto angle = (pan + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
    const float gains[] { gain * std::cos (angle) * juce::MathConstants<float>::sqrt2,
                          gain * std::sin (angle) * juce::MathConstants<float>::sqrt2 };

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* out = buffer.getWritePointer (channel);

        for (size_t i = 0; i < sound.size() && start + (int) i < buffer.getNumSamples(); ++i)
            out[start + (int) i] += gains[channel] * sound[i];
    }
}
} // namespace

juce::AudioBuffer<float> makeDemoPhrase()
{
    juce::Random random (0x5eed);
    juce::AudioBuffer<float> phrase (2, (int) (1.6 * rate));
    phrase.clear();

    struct Note
    {
        double start;
        int midiNote;
        float gain, pan;
    };

    // A quick A-minor figure closed by a hit, short enough that each repeat of the delay plays
    // the whole figure again, one transposition step further.
    const Note notes[] {
        { 0.00, 57, 0.50f, -0.4f }, // A3
        { 0.11, 60, 0.42f, 0.0f },  // C4
        { 0.22, 64, 0.42f, 0.4f },  // E4
    };

    for (const auto& note : notes)
    {
        auto sound = pluck (midiToHz (note.midiNote), 0.7, random);
        normalise (sound, 1.0f);
        place (phrase, sound, note.start, note.gain, note.pan);
    }

    auto drum = hit (random);
    normalise (drum, 1.0f);
    place (phrase, drum, 0.36, 0.55f, 0.0f);

    return phrase;
}
} // namespace veltrane::render
