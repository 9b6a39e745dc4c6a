// Turns a scored attack chain into Chinese prose: a one-sentence summary, a story
// and response suggestions.
#pragma once

#include <string>

namespace quillvarden {

struct AttackChain;
struct ThreatInfo;

class INarrator {
public:
    virtual ~INarrator() = default;
    // Fills summary, story and suggestions, replacing what was there.
    virtual void narrate(AttackChain& chain) = 0;
    // Fills a scan record's summary, story and suggestions: what was found in the
    // file, never an attack that was not seen. True when a model wrote the story.
    virtual bool narrateFinding(ThreatInfo& record) = 0;
    virtual std::string name() const = 0;
};

}  // namespace quillvarden
