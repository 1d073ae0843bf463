#pragma once

#include "json.h"

#include <string>

namespace academy {

// The management pages' world of one academy: generated rows are added once at load, so the pages
// and the item editor's forms see the same data. Its keys:
//   invitations[{id,name,email,claimedAt?,revokedAt?,revision}]
//   policies{course|assessment:[{id,title,status,selfEnrollment,accessDays?,revision}]}
//   academyAccess{joinMode,workflow,canWorkflow,revision}
//   joinRequests[{id,name,email,status,revision}]   progress[{learner,course,lesson,status,progressPercent}]
//   branding{name,primaryColor,revision}            courses[{id,title,status}]
//   assessments[{id,status,revision,readiness,settings{title,description,instructions,duration,attempts,pass,
//     showSolutions,hidePrintedSolutions,certificateEnabled,shuffleQuestions,tabSwitchPolicy,tabSwitchLimit},
//     rules{shuffleOptions,calculator,allowPause,tabAwaySeconds}, delivery{opening,closing,resultRelease},
//     questions[{id,title,prompt?,type,options,correctIndexes,fields[{key,label,editable}],revision}],
//     report{attempts[...]}}]
//   batches[{id,name,revision,members[learner id],courses[{id,expiresAt?}],assessments[{id,expiresAt?}]}]
//   learners[{id,name,email,status,revision,courses[{id,source,status,expiresAt?}],assessments[{id,manual}]}]
void expandStaffWorld(Json& world);

// The entry of world[listKey] whose "id" is id, or HttpError 404 with text.
Json& worldEntry(Json& world, const char* listKey, const std::string& id, const char* text);
// The same in any array; nullptr when absent.
Json* entryById(Json& list, const std::string& id);

// The assessment's display values, read from its settings.
std::string assessmentTitle(const Json& assessment);

}  // namespace academy
