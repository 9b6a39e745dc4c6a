// What a scan found in one file, told as what it is: a judgement of the file's
// content, not an attack that was watched. The EICAR file is told as the harmless
// test file it is.
#pragma once

#include "chain/attack_chain.h"
#include "records/threat_info.h"

namespace quillvarden {

// Fills the record's summary, story and suggestions from templates.
void writeFindingStory(ThreatInfo& record);

// The facts a model is given for the record: one step, the file as it was found.
AttackChain findingChain(const ThreatInfo& record);

bool isTestFile(const ThreatInfo& record);

}  // namespace quillvarden
