#pragma once

#include "routes_documents.h"

namespace academy {

class Academy;

// Learner routes: courses, a course's lessons, lessons, completion and assigned assessments, read from
// learning.json in the data folder. With fault control on, also POST /_academy/lessons/<id>/revise,
// which gives a lesson a new revision as a trainer's edit would.
// Answers how another area may reach a lesson's file.
LessonFileLookup addLearningRoutes(Academy& academy);

}  // namespace academy
