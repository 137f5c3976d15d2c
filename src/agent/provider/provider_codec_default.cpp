// The exchange's default codec: the dialect readers that live beside the
// body builders (stream decoding, request summary, whole-response text).
#include "agent/provider/provider_codec.h"

#include "agent/provider/reply_accumulator.h"

namespace brackwen::provider {

const ProviderCodec& default_provider_codec() {
    static const ProviderCodec codec{decode_stream_event, summarize_request_for_log,
                                     [](const ReplyAccumulator& reply) { return reply.response_text(); },
                                     preview_response_body};
    return codec;
}

}  // namespace brackwen::provider
