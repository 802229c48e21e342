// The lab's entry point.
#pragma once
