#!/usr/bin/env python3
"""Generates a benchmark site: one page and the images, stylesheets and scripts it links.

Usage: bench/site.py PAGE SITE REFERENCES
  PAGE        large or realistic (see PAGES below)
  SITE        the folder to write: SITE/index.html, SITE/img/, SITE/css/, SITE/js/
  REFERENCES  the file to write the page's references to, one per line, relative to
              the page, in the order pagepack fetches them: images, stylesheets, scripts

Every reference resolves to a file of the site, and every image ends in .png, so that a
run inlines every one of them. The same PAGE always gives the same bytes.
"""

import os
import random
import sys
from dataclasses import dataclass


@dataclass(frozen=True)
class Page:
    seed: int
    page_bytes: int  # the page's size, roughly
    images: int  # distinct image files
    image_bytes: tuple[int, int]  # the smallest and largest image
    image_references: int  # img elements; when more than images, each picks one at random
    stylesheets: int  # linked from the head
    stylesheet_rules: int  # lines of each stylesheet
    scripts: int  # spread evenly through the body
    script_functions: int  # lines of each script


PAGES = {
    # The large page: 5 MB, 2,000 image references to 200 images of 2 to 20 KB,
    # 50 stylesheets and 50 scripts.
    "large": Page(seed=6, page_bytes=5 * 1024 * 1024, images=200,
                  image_bytes=(2 * 1024, 20 * 1024), image_references=2000,
                  stylesheets=50, stylesheet_rules=60, scripts=50, script_functions=80),
    # A page of the usual weight: 100 KB of text, 60 images of 2 to 40 KB, each shown
    # once, 8 stylesheets of about 13 KB and 10 scripts of about 24 KB; 1.7 MB in all.
    "realistic": Page(seed=7, page_bytes=100 * 1024, images=60,
                      image_bytes=(2 * 1024, 40 * 1024), image_references=60,
                      stylesheets=8, stylesheet_rules=300, scripts=10, script_functions=500),
}

WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()


def generate(page, site, references_path):
    random.seed(page.seed)
    for folder in ("img", "css", "js"):
        os.makedirs(os.path.join(site, folder), exist_ok=True)
    for i in range(page.images):
        with open(os.path.join(site, "img", f"p{i}.png"), "wb") as f:
            f.write(random.randbytes(random.randint(*page.image_bytes)))
    for i in range(page.stylesheets):
        with open(os.path.join(site, "css", f"s{i}.css"), "w") as f:
            f.write("".join(f".c{i}-{j} {{ margin: {j}px; color: #{j:06x}; }}\n"
                            for j in range(page.stylesheet_rules)))
    for i in range(page.scripts):
        with open(os.path.join(site, "js", f"s{i}.js"), "w") as f:
            f.write("".join(f"function f{i}_{j}(x) {{ return x * {j} + {i}; }}\n"
                            for j in range(page.script_functions)))

    images, stylesheets, scripts = [], [], []
    parts = ["<!DOCTYPE html>\n<html>\n<head>\n<title>Benchmark page</title>\n"]
    for i in range(page.stylesheets):
        parts.append(f'<link rel="stylesheet" href="css/s{i}.css">\n')
        stylesheets.append(f"css/s{i}.css")
    parts.append("</head>\n<body>\n")
    per_image = page.page_bytes // page.image_references
    images_per_script = page.image_references // page.scripts
    for n in range(page.image_references):
        if page.image_references > page.images:
            reference = f"img/p{random.randrange(page.images)}.png"
        else:
            reference = f"img/p{n}.png"
        images.append(reference)
        parts.append(f'<div class="card">\n<img src="{reference}" alt="picture {n}" width="200">\n<p>\n')
        text = []
        length = 0
        while length < per_image - 90:
            word = random.choice(WORDS)
            text.append(word)
            length += len(word) + 1
        parts.append(" ".join(text) + "\n</p>\n</div>\n")
        if n % images_per_script == images_per_script - 1 and len(scripts) < page.scripts:
            index = n // images_per_script
            parts.append(f'<script src="js/s{index}.js"></script>\n')
            scripts.append(f"js/s{index}.js")
    parts.append("</body>\n</html>\n")
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("".join(parts))
    with open(references_path, "w") as f:
        f.write("\n".join(images + stylesheets + scripts) + "\n")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in PAGES:
        print(f"Usage: {sys.argv[0]} {{{'|'.join(PAGES)}}} SITE REFERENCES", file=sys.stderr)
        sys.exit(2)
    generate(PAGES[sys.argv[1]], sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
