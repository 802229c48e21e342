"""Regions handed to Python are accepted or refused as on the command line,
in a --rois file and by the viewer: the same table of cases
(tests/view/region_cases.json) through parse_region and a mask on the frame."""

import json
import pathlib

import pytest

import qzrad

TABLE = json.loads((pathlib.Path(__file__).parent.parent / "view" / "region_cases.json").read_text())
WIDTH, HEIGHT = TABLE["frame"]


def case_id(case):
    return json.dumps(case["region"])[:60]


@pytest.mark.parametrize("case", TABLE["cases"], ids=case_id)
def test_the_shared_region_cases(case):
    def made():
        r = qzrad.parse_region(case["region"])
        r.mask(WIDTH, HEIGHT)   # checked against the frame, as the others do
        return r

    if "refused" in case:
        with pytest.raises(ValueError) as e:
            made()
        assert case["refused"] in str(e.value)
        assert "\n" not in str(e.value)
    else:
        r = made()
        assert r.describe() == case["geometry"]
        if "emissivity" in case:
            assert r.object.emissivity == case["emissivity"]
        else:
            assert r.object is None
        back = qzrad.parse_region(r.to_dict())
        assert back == r


@pytest.mark.parametrize("name", ["1b", "b-1", "a b", ""])
def test_constructors_refuse_the_names_the_parser_refuses(name):
    with pytest.raises(ValueError, match="region: "):
        qzrad.Region.box(name, 1, 1, 2, 2)
    with pytest.raises(ValueError):
        qzrad.parse_region(f"box:{name}:1,1,2,2")


def test_parse_region_refuses_other_types():
    with pytest.raises(TypeError, match="text or dict"):
        qzrad.parse_region(["box", "b", 1, 1, 2, 2])
