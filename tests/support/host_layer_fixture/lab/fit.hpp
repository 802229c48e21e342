// A fit of the lab.
#pragma once
