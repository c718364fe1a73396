/*
 * Converts between float stereo buffers and in-memory Ogg Vorbis streams using libvorbis, libogg
 * and vorbisfile. Encoding follows the libvorbis sequence. It sets up VBR, initialises analysis
 * and a block, and flushes three header packets. It then writes the audio in chunks, draining
 * every finished block into packets and pages, and ends with an end-of-input write and a final
 * flush. Encoder ties each structure's cleanup to a flag set once its init ran. Decoding feeds
 * vorbisfile from a vector through MemoryReader's callbacks and collects float frames until the
 * stream ends.
 */
#include "page/VorbisCodec.h"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace preview
{
namespace
{
void appendPage (std::vector<std::uint8_t>& out, const ogg_page& page)
{
    out.insert (out.end(), page.header, page.header + page.header_len);
    out.insert (out.end(), page.body, page.body + page.body_len);
}

// Owns libvorbis's encoder state so every way out of encodeVorbis frees it.
struct Encoder
{
    vorbis_info info {};
    vorbis_comment comment {};
    vorbis_dsp_state dsp {};
    vorbis_block block {};
    ogg_stream_state stream {};
    // Each flag is set only after its init ran, so the destructor clears only what was built, in
    // reverse order of building.
    bool dspReady = false, blockReady = false, streamReady = false;

    Encoder()
    {
        vorbis_info_init (&info);
        vorbis_comment_init (&comment);
    }
    ~Encoder()
    {
        if (streamReady)
            ogg_stream_clear (&stream);
        if (blockReady)
            vorbis_block_clear (&block);
        if (dspReady)
            vorbis_dsp_clear (&dsp);
        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
    }
    Encoder (const Encoder&) = delete;
    Encoder& operator= (const Encoder&) = delete;

    // Moves every finished packet into pages, and the pages into out.
    void drain (std::vector<std::uint8_t>& out)
    {
        // blockout yields 1 while a full block is ready; each block goes through analysis and
        // bitrate management and comes out as zero or more packets.
        while (vorbis_analysis_blockout (&dsp, &block) == 1)
        {
            vorbis_analysis (&block, nullptr);
            vorbis_bitrate_addblock (&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket (&dsp, &packet) == 1)
            {
                ogg_stream_packetin (&stream, &packet);
                ogg_page page;
                // pageout returns a page only once one is full; the remainder waits for the final
                // flush.
                while (ogg_stream_pageout (&stream, &page) != 0)
                    appendPage (out, page);
            }
        }
    }
};

struct MemoryReader
{
    // Not owned: the vector must outlive the OggVorbis_File that reads through this reader.
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;

    static size_t read (void* dest, size_t size, size_t count, void* source)
    {
        auto& self = *static_cast<MemoryReader*> (source);
        const std::size_t wanted = size * count;
        const std::size_t left = self.bytes->size() - self.at;
        const std::size_t n = std::min (wanted, left);
        std::memcpy (dest, self.bytes->data() + self.at, n);
        self.at += n;
        // Counts whole items: size 4 with 10 bytes copied reports 2, though at has moved by all
        // 10.
        return size == 0 ? 0 : n / size;
    }
    static int seek (void* source, ogg_int64_t offset, int whence)
    {
        auto& self = *static_cast<MemoryReader*> (source);
        ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (ogg_int64_t) self.at
                                                                       : (ogg_int64_t) self.bytes->size();
        const ogg_int64_t target = base + offset;
        // The target may equal the size, which is the end, but not pass it; -1 reports a failed
        // seek.
        if (target < 0 || target > (ogg_int64_t) self.bytes->size())
            return -1;
        self.at = (std::size_t) target;
        return 0;
    }
    static long tell (void* source) { return (long) static_cast<MemoryReader*> (source)->at; }
};
} // namespace

EncodedAudio encodeVorbis (const std::vector<float>& left, const std::vector<float>& right, int sampleRate, float quality)
{
    EncodedAudio result;
    // Both channels must have the same length and hold at least one sample.
    if (left.size() != right.size() || left.empty() || sampleRate <= 0)
    {
        result.problem = "no audio to encode";
        return result;
    }
    Encoder enc;
    if (vorbis_encode_init_vbr (&enc.info, 2, sampleRate, quality) != 0)
    {
        result.problem = "the encoder refused its settings";
        return result;
    }
    vorbis_comment_add_tag (&enc.comment, "ENCODER", "solvane-preset-server");
    if (vorbis_analysis_init (&enc.dsp, &enc.info) != 0)
    {
        result.problem = "the encoder could not start";
        return result;
    }
    // Each flag is set straight after its init, so any early return frees exactly what exists.
    enc.dspReady = true;
    vorbis_block_init (&enc.dsp, &enc.block);
    enc.blockReady = true;
    // A fixed serial number: the same preview is the same bytes.
    ogg_stream_init (&enc.stream, 0x536f4b56);
    enc.streamReady = true;

    ogg_packet header, commentHeader, codeHeader;
    // libvorbis produces three header packets (identification, comment and codebooks), which must
    // precede every audio packet in the stream.
    vorbis_analysis_headerout (&enc.dsp, &enc.comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin (&enc.stream, &header);
    ogg_stream_packetin (&enc.stream, &commentHeader);
    ogg_stream_packetin (&enc.stream, &codeHeader);
    ogg_page page;
    // The headers on pages of their own, as players expect.
    while (ogg_stream_flush (&enc.stream, &page) != 0)
        appendPage (result.bytes, page);

    // Samples go in 4096 at a time: 10000 samples give chunks of 4096, 4096 and 1808.
    constexpr std::size_t kChunk = 4096;
    for (std::size_t at = 0; at < left.size(); at += kChunk)
    {
        const std::size_t n = std::min (kChunk, left.size() - at);
        float** buffer = vorbis_analysis_buffer (&enc.dsp, (int) n);
        std::memcpy (buffer[0], left.data() + at, n * sizeof (float));
        std::memcpy (buffer[1], right.data() + at, n * sizeof (float));
        vorbis_analysis_wrote (&enc.dsp, (int) n);
        enc.drain (result.bytes);
    }
    // Writing zero samples marks the end of input, so libvorbis releases its last blocks and the
    // end-of-stream packet.
    vorbis_analysis_wrote (&enc.dsp, 0);
    enc.drain (result.bytes);
    while (ogg_stream_flush (&enc.stream, &page) != 0)
        appendPage (result.bytes, page);
    result.ok = true;
    return result;
}

DecodedAudio decodeVorbis (const std::vector<std::uint8_t>& bytes)
{
    DecodedAudio result;
    MemoryReader reader { &bytes };
    OggVorbis_File file;
    // No close callback: the vector is not the reader's to close.
    const ov_callbacks callbacks { &MemoryReader::read, &MemoryReader::seek, nullptr, &MemoryReader::tell };
    if (ov_open_callbacks (&reader, &file, nullptr, 0, callbacks) != 0)
    {
        result.problem = "not an Ogg Vorbis stream";
        return result;
    }
    const vorbis_info* info = ov_info (&file, -1);
    if (info == nullptr || info->channels < 1 || info->channels > 2)
    {
        ov_clear (&file);
        result.problem = "not a mono or stereo stream";
        return result;
    }
    result.sampleRate = (int) info->rate;
    const int channels = info->channels;
    for (;;)
    {
        float** pcm = nullptr;
        int section = 0;
        // Returns frames per channel, up to 4096: 0 at the end of the stream, below 0 on damage.
        const long n = ov_read_float (&file, &pcm, 4096, &section);
        if (n == 0)
            break;
        if (n < 0)
        {
            ov_clear (&file);
            result.problem = "the stream is damaged";
            return result;
        }
        result.left.insert (result.left.end(), pcm[0], pcm[0] + n);
        // channels - 1 is 0 for mono, so the right channel copies the left.
        result.right.insert (result.right.end(), pcm[channels - 1], pcm[channels - 1] + n);
    }
    ov_clear (&file);
    result.ok = true;
    return result;
}
} // namespace preview
