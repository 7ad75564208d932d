/* Writes a test Ogg Vorbis file: a sine (440 Hz unless given) of the given length, channels and
 * rate.
 *   ogg_encode OUTPUT CHANNELS RATE FRAMES [FREQUENCY]
 * Built only for the tests, with the reference Vorbis encoder, and run as its own process: the
 * engine decodes with Tremor, whose symbols clash with the reference library's. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vorbis/vorbisenc.h>

/* Moves finished pages from the stream to the file. With `flush` set it also forces out a partly
   filled page; otherwise libogg holds packets back until a page is full enough. Returns -1 on a
   short write. */
static int write_pages(ogg_stream_state* os, FILE* out, int flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
        if (fwrite(page.header, 1, (size_t)page.header_len, out) != (size_t)page.header_len ||
            fwrite(page.body, 1, (size_t)page.body_len, out) != (size_t)page.body_len)
            return -1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    /* Exit codes: 2 for bad arguments or an output that won't open, 3 when the encoder refuses the
       settings, 4 when writing fails. */
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: ogg_encode OUTPUT CHANNELS RATE FRAMES [FREQUENCY]\n");
        return 2;
    }
    const int channels = atoi(argv[2]);
    const long rate = atol(argv[3]);
    const double frequency = argc == 6 ? atof(argv[5]) : 440.0;
    const long frames = atol(argv[4]);
    FILE* out = fopen(argv[1], "wb");
    if (out == NULL || channels < 1 || channels > 2 || rate <= 0 || frames < 0)
        return 2;

    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state os;
    ogg_packet header, comments, codebooks, packet;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0)
        return 3;
    vorbis_comment_init(&vc);
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_init(&os, 1234);
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    /* Flushing here ends the page, so audio data starts on a fresh page as Vorbis in Ogg requires. */
    if (write_pages(&os, out, 1) != 0)
        return 4;

    long done = 0;
    int ended = 0;
    while (!ended) {
        /* For 2500 frames the chunks are 1024, 1024, 452 and then 0, which marks the end. */
        const long chunk = frames - done < 1024 ? frames - done : 1024;
        if (chunk > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, (int)chunk);
            for (long i = 0; i < chunk; ++i) {
                /* The phase uses done + i, so the sine runs on unbroken across chunks. */
                const float x = 0.5f *
                                (float)sin(2.0 * 3.14159265358979 * frequency * (double)(done + i) / (double)rate);
                /* The second channel is the first inverted, which lets a test tell the two apart. */
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = c == 0 ? x : -x;
            }
            vorbis_analysis_wrote(&vd, (int)chunk);
            done += chunk;
        } else {
            /* Writing zero samples tells the encoder the input is over; it then marks its last
               packet with e_o_s. */
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, NULL);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                if (write_pages(&os, out, 0) != 0)
                    return 4;
                if (packet.e_o_s)
                    ended = 1;
            }
        }
        /* Ends the loop when the input is over but no packet carried e_o_s, so it can't go round
           for ever. */
        if (chunk <= 0 && !ended) {
            if (write_pages(&os, out, 1) != 0)
                return 4;
            ended = 1;
        }
    }
    write_pages(&os, out, 1);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return fclose(out) == 0 ? 0 : 4;
}
