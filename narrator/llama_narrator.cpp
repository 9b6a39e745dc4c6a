/*
 * Narrates findings and attack chains with a llama.cpp model loaded in process, falling back to
 * templates or the rule narrator when the library, the model or the context is missing. The
 * constructor resolves the library API, and `load` builds the model, context and sampler chain,
 * setting ready only once all exist. `generateStory` lets one story run at a time under a mutex,
 * and `generate` tokenizes the prompt, feeds it in batches, samples up to a token limit and cleans
 * the text. The destructor frees the handles in reverse order of creation.
 */
#include "narrator/llama_narrator.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "chain/attack_chain.h"
#include "narrator/finding_story.h"
#include "platform/console.h"
#include "platform/process_paths.h"

namespace quillvarden {
namespace {

// Prompt and story share this window; the batch size below caps how many prompt tokens one decode
// call takes.
constexpr std::uint32_t kContextTokens = 2048;
constexpr std::uint32_t kBatchTokens = 512;
constexpr int kMaxStoryTokens = 320;
constexpr std::size_t kPieceBytes = 256;
// Output shorter than this many bytes, about two CJK characters in UTF-8, counts as no story.
constexpr std::size_t kMinStoryBytes = 8;

// Installed as the library's log callback so its messages never reach the console.
void discardLog(ggml_log_level, const char*, void*) {}

}  // namespace

unsigned narratorThreadCount(unsigned hardwareConcurrency) {
    // An unknown count (0) gives 4 threads, and otherwise the count is capped at 8: 16 gives 8, 6
    // gives 6.
    if (hardwareConcurrency == 0) return 4;
    return std::min(hardwareConcurrency, 8u);
}

std::shared_ptr<const LlamaApi> sharedLlamaApi(std::string* failure) {
    // Both statics are initialised once per process. Every later caller shares the same API or the
    // same failure text from the first attempt.
    static std::string tried;
    static const std::shared_ptr<const LlamaApi> api = loadLlamaApi(defaultLlamaLibraryCandidates(), &tried);
    if (!api && failure) *failure = tried;
    return api;
}

LlamaNarrator::LlamaNarrator(const std::string& path) : LlamaNarrator(path, nullptr, "") {}

LlamaNarrator::LlamaNarrator(const std::string& path, std::shared_ptr<const LlamaApi> api,
                             const std::string& missingLibrary)
    : modelPath(path), modelName(platform::fileNameOf(path)), runtime(std::make_unique<LlamaRuntime>()),
      api_(std::move(api)) {
    // A caller that passes no API but names what was missing has already searched, so the shared
    // lookup is skipped and that text is reported.
    std::string tried = missingLibrary;
    if (!api_ && tried.empty()) api_ = sharedLlamaApi(&tried);
    if (!api_) {
        platform::writeErrLine("[羽岚 Quillvarden] 未找到 llama.cpp 运行库（" + tried +
                               "），本地模型不可用，回退规则模式。");
        return;
    }
    load();
}

void LlamaNarrator::load() {
    const LlamaApi& api = *api_;
    try {
        api.log_set(discardLog, nullptr);
        api.backend_init();

        llama_model_params modelParams = api.model_default_params();
        // Zero offloaded layers keeps the whole model on the CPU.
        modelParams.n_gpu_layers = 0;
        runtime->model = api.model_load_from_file(modelPath.c_str(), modelParams);
        if (!runtime->model) {
            platform::writeErrLine("[羽岚 Quillvarden] 模型加载失败，将回退规则模式： " + modelName);
            return;
        }
        runtime->vocab = api.model_get_vocab(runtime->model);

        const unsigned threads = narratorThreadCount(std::thread::hardware_concurrency());
        llama_context_params contextParams = api.context_default_params();
        contextParams.n_ctx = kContextTokens;
        contextParams.n_batch = kBatchTokens;
        contextParams.n_threads = static_cast<std::int32_t>(threads);
        contextParams.n_threads_batch = static_cast<std::int32_t>(threads);
        runtime->context = api.init_from_model(runtime->model, contextParams);
        if (!runtime->context) {
            platform::writeErrLine("[羽岚 Quillvarden] 上下文创建失败，将回退规则模式。");
            // The model is freed and nulled here so the destructor does not free it a second time.
            api.model_free(runtime->model);
            runtime->model = nullptr;
            return;
        }

        // Sampling keeps the 40 most likely tokens, then the top 0.9 probability mass, and applies
        // temperature 0.6 before the final random draw.
        runtime->sampler = api.sampler_chain_init(api.sampler_chain_default_params());
        api.sampler_chain_add(runtime->sampler, api.sampler_init_top_k(40));
        api.sampler_chain_add(runtime->sampler, api.sampler_init_top_p(0.9f, 1));
        api.sampler_chain_add(runtime->sampler, api.sampler_init_temp(0.6f));
        api.sampler_chain_add(runtime->sampler, api.sampler_init_dist(0xFFFFFFFFu));

        // Set only after model, context and sampler all exist; every narration path checks this
        // flag.
        runtime->ready = true;
        platform::writeOutLine("[羽岚 Quillvarden] 本地模型已就绪： " + modelName + "（线程 " +
                               std::to_string(threads) + "）");
    } catch (...) {
        platform::writeErrLine("[羽岚 Quillvarden] 模型初始化异常，将回退规则模式。");
        // Any exception leaves ready false, so narration uses the template or rule output.
        runtime->ready = false;
    }
}

LlamaNarrator::~LlamaNarrator() {
    if (!api_) return;
    // Each handle is freed only if it was created, in reverse order of creation.
    if (runtime->sampler) api_->sampler_free(runtime->sampler);
    if (runtime->context) api_->free(runtime->context);
    if (runtime->model) api_->model_free(runtime->model);
    if (runtime->ready) api_->backend_free();
}

bool LlamaNarrator::narrateFinding(ThreatInfo& record) {
    // The template story is written first, so a false return still leaves the record fully
    // narrated. Success replaces only aiStory; the summary and suggestions stay templated.
    writeFindingStory(record);
    if (!runtime->ready || isTestFile(record)) return false;
    AttackChain chain = findingChain(record);
    if (!generateStory(chain)) return false;
    record.aiStory = chain.story;
    return true;
}

void LlamaNarrator::narrate(AttackChain& chain) {
    // The rule narrator fills the chain first, and the model overwrites only the story, and only
    // when generation succeeds.
    fallback.narrate(chain);
    if (runtime->ready) generateStory(chain);
}

std::string LlamaNarrator::buildFacts(const AttackChain& chain) {
    // Processes are joined with "、". The tactics line appears only when there are tactics, and
    // events are numbered from 1 with the target left out when it is empty.
    std::string facts = "风险分：" + std::to_string(chain.score) + "（" + chainLevelLabelCn(chain.level) + "）\n";
    facts += "涉及进程：" + joinTexts(chain.processes, "、") + "\n";
    if (!chain.tactics.empty()) facts += "ATT&CK 战术：" + joinTexts(chain.tactics, " → ") + "\n";
    facts += "事件序列：\n";
    for (std::size_t i = 0; i < chain.events.size(); ++i) {
        const SecurityEvent& e = chain.events[i];
        facts += "  " + std::to_string(i + 1) + ". " + eventKindLabel(e.kind) + " | 进程=" + e.processName +
                 " 父进程=" + e.parentName + (e.target.empty() ? "" : " 目标=" + e.target) + "\n";
    }
    return facts;
}

std::string LlamaNarrator::buildPrompt(const AttackChain& chain) {
    // Uses im_start/im_end chat markers and ends with an open assistant turn, so the model
    // continues as the assistant. cleanOutput strips the same markers from its reply.
    return std::string("<|im_start|>system\n") +
           "你是一名资深安全运营(SOC)分析师。基于给定的告警事实，" +
           "用简洁专业的中文写一段威胁研判故事，说清攻击是如何一步步发生的、" +
           "攻击者的意图，以及为何判定为该风险等级。只输出一段连贯的中文叙述，" +
           "120～200字，不要分点、不要复述字段名、不要出现英文。<|im_end|>\n" + "<|im_start|>user\n" +
           "以下是本次聚合出的攻击链事实：\n" + buildFacts(chain) + "\n请给出威胁研判故事。<|im_end|>\n" +
           "<|im_start|>assistant\n";
}

std::string LlamaNarrator::cleanOutput(const std::string& text) {
    std::string cleaned = text;
    // Every occurrence of each marker is removed, wherever it sits, before surrounding whitespace
    // is trimmed. Text made only of markers and blanks becomes empty.
    for (const std::string marker : {"<|im_end|>", "<|im_start|>", "<|endoftext|>"}) {
        for (auto at = cleaned.find(marker); at != std::string::npos; at = cleaned.find(marker)) {
            cleaned.erase(at, marker.size());
        }
    }
    const auto first = cleaned.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = cleaned.find_last_not_of(" \t\r\n");
    return cleaned.substr(first, last - first + 1);
}

bool LlamaNarrator::generateStory(AttackChain& chain) {
    if (!runtime || !runtime->ready) return false;
    // The context and the sampler serve one story at a time; the chain engine and the
    // scan threads may ask at once.
    std::lock_guard<std::mutex> lock(generation_);
    // Any exception from the library calls becomes a plain failure, so callers keep their fallback
    // text.
    try {
        return generate(chain);
    } catch (...) {
        return false;
    }
}

bool LlamaNarrator::generate(AttackChain& chain) {
    const LlamaApi& api = *api_;
    // Clearing the context's memory stops an earlier story's tokens from shaping this one.
    api.memory_clear(api.get_memory(runtime->context), true);

    const std::string prompt = buildPrompt(chain);
    // With no buffer, tokenize reports the count it needs as a negative number, which sizes the
    // vector for the second call.
    const std::int32_t needed = api.tokenize(runtime->vocab, prompt.data(), static_cast<std::int32_t>(prompt.size()),
                                             nullptr, 0, true, true);
    if (needed >= 0) return false;
    std::vector<llama_token> tokens(static_cast<std::size_t>(-needed));
    const std::int32_t count = api.tokenize(runtime->vocab, prompt.data(), static_cast<std::int32_t>(prompt.size()),
                                            tokens.data(), static_cast<std::int32_t>(tokens.size()), true, true);
    if (count < 0) return false;
    tokens.resize(static_cast<std::size_t>(count));

    // The prompt goes in as batches of at most the batch size: one batch of a long
    // chain's facts would be refused.
    for (std::size_t at = 0; at < tokens.size(); at += kBatchTokens) {
        // For example, 1200 prompt tokens go in as batches of 512, 512 and 176.
        const auto size = static_cast<std::int32_t>(std::min<std::size_t>(kBatchTokens, tokens.size() - at));
        if (api.decode(runtime->context, api.batch_get_one(tokens.data() + at, size)) != 0) return false;
    }

    std::string generated;
    char piece[kPieceBytes];
    for (int i = 0; i < kMaxStoryTokens; ++i) {
        // Index -1 samples from the logits of the last decoded token.
        llama_token token = api.sampler_sample(runtime->sampler, runtime->context, -1);
        if (api.vocab_is_eog(runtime->vocab, token)) break;
        const std::int32_t length = api.token_to_piece(runtime->vocab, token, piece, sizeof piece, 0, true);
        if (length > 0) generated.append(piece, static_cast<std::size_t>(length));
        // Each sampled token is decoded back in, so the next sample sees it. A failed decode ends
        // the story with the text produced so far.
        if (api.decode(runtime->context, api.batch_get_one(&token, 1)) != 0) break;
    }

    // A story that hits the token limit is kept as cut, provided it is long enough after cleaning.
    std::string story = cleanOutput(generated);
    if (story.size() < kMinStoryBytes) return false;
    chain.story = std::move(story);
    return true;
}

}  // namespace quillvarden
